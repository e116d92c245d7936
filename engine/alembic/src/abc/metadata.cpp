/*
 * Holds metadata as keys with values and converts it to and from one text of the form
 * "key=value;key=value".
 */
#include <quorvane/alembic/metadata.h>

namespace quorvane::alembic {

std::string MetaData::get(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second;
}

std::string MetaData::serialize() const {
    std::string out;
    for (const auto& [key, value] : values_) {
        if (!out.empty()) out += ';';
        out += key;
        out += '=';
        out += value;
    }
    return out;
}

MetaData MetaData::deserialize(const std::string& text) {
    MetaData md;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        const std::string pair = text.substr(start, end - start);
        const size_t eq = pair.find('=');
        // Splits at the first '=', so "a=b=c" gives "a" the value "b=c". A piece without '=' or
        // without a key is dropped, and a repeated key keeps its last value.
        if (eq != std::string::npos && eq > 0) md.values_[pair.substr(0, eq)] = pair.substr(eq + 1);
        start = end + 1;
    }
    return md;
}

}  // namespace quorvane::alembic
