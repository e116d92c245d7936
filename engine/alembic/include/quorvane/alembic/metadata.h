#pragma once
// Key-value metadata of archives, objects and properties.
#include <map>
#include <string>

namespace quorvane::alembic {

// Keys are kept sorted: the serialized text ("a=1;b=2") is what the file
// stores and what metadata deduplication compares.
class MetaData {
public:
    MetaData() = default;

    // Empty text when the key is absent.
    std::string get(const std::string& key) const;
    bool has(const std::string& key) const { return values_.count(key) != 0; }
    void set(const std::string& key, const std::string& value) { values_[key] = value; }
    bool empty() const { return values_.empty(); }
    const std::map<std::string, std::string>& values() const { return values_; }

    std::string serialize() const;
    // Tolerant of foreign text: pairs without "=" are skipped.
    static MetaData deserialize(const std::string& text);

    bool operator==(const MetaData& other) const { return values_ == other.values_; }

private:
    std::map<std::string, std::string> values_;
};

}  // namespace quorvane::alembic
