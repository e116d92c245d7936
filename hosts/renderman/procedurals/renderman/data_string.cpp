/*
 * Turns one text of arguments into the fields of a ProceduralData in two passes: the text is cut
 * into words, then one index walks the words, taking a key and, where it has one, its value. A key
 * is lower-cased and looked up by two functions that hand back a pointer to its field, so number
 * and text keys share one path, while -debug and -motionkeys are handled apart. A word that does
 * not fit gives a warning and the walk goes on with the next.
 */
#include "data_string.h"

#include "renderman_messages.h"

#include <quorvane/platform/c_number.h>

#include <cctype>
#include <cmath>
#include <cstdint>

namespace quorvane::renderman {
namespace {

// The cast matters: std::isspace is undefined for a negative value other than EOF, which a plain
// char past 127 can be.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool isWhole(float value) { return std::isfinite(value) && std::trunc(value) == value; }

// Whole numbers past the int range keep their sign's far end: the
// evaluation caps the keys far below either.
int32_t toInt32(float value) {
    // INT32_MAX has no exact float, so the test is against 2^31 itself, the first float too large
    // to cast. -2^31 does fit, hence the strict comparison below. 1e30 gives 2147483647.
    if (value >= 2147483648.0f) return INT32_MAX;
    if (value < -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// "-f" followed by a letter: the next key, not a value to skip.
bool looksLikeKey(const std::string& word) {
    return word.size() > 1 && word[0] == '-' && std::isalpha(static_cast<unsigned char>(word[1]));
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The pointer leads into `data`; null means the key takes no float. motionkeys is absent because
// its field is an integer.
float* numberField(const std::string& key, ProceduralData& data) {
    if (key == "frame") return &data.frame;
    if (key == "fps") return &data.fps;
    if (key == "density") return &data.density;
    if (key == "widthscale") return &data.widthScale;
    if (key == "lengthscale") return &data.lengthScale;
    if (key == "motionstart") return &data.motionStart;
    if (key == "motionend") return &data.motionEnd;
    return nullptr;
}

std::string* textField(const std::string& key, ProceduralData& data) {
    if (key == "file" || key == "filename") return &data.fileName;
    if (key == "searchpaths") return &data.searchPaths;
    if (key == "name") return &data.name;
    return nullptr;
}

}  // namespace

bool readNumber(const std::string& word, float& value) {
    if (word.empty()) return false;
    char* end = nullptr;
    const float read = platform::strtofC(word.c_str(), &end);
    // Reading must stop exactly at the word's end, so "12x" fails with `value` untouched. An empty
    // word would pass this test, which is why it is turned away first.
    if (end != word.c_str() + word.size()) return false;
    value = read;
    return true;
}

std::vector<std::string> splitDataWords(const char* text) {
    std::vector<std::string> words;
    if (text == nullptr) return words;
    const char* at = text;
    while (true) {
        while (*at != '\0' && isSpace(*at)) ++at;
        // Tested before a word is begun, so trailing white space adds no empty word, while '' does
        // add one.
        if (*at == '\0') return words;
        std::string word;
        while (*at != '\0' && !isSpace(*at)) {
            if (*at != '\'' && *at != '"') {
                word += *at++;
                continue;
            }
            const char quote = *at++;
            const char* close = at;
            while (*close != '\0' && *close != quote) ++close;
            word.append(at, close);
            if (*close == '\0') {
                renderManWarning("[quorvane] unmatched %c in the procedural's data: read to the end", quote);
                words.push_back(std::move(word));
                return words;
            }
            at = close + 1;
        }
        words.push_back(std::move(word));
    }
}

void parseDataString(const char* text, ProceduralData& data) {
    const std::vector<std::string> words = splitDataWords(text);
    std::size_t i = 0;
    while (i < words.size()) {
        const std::string& word = words[i++];
        if (word.size() <= 1 || word[0] != '-') {
            renderManWarning("[quorvane] procedural data: '%s' is not a -key (ignored)", word.c_str());
            continue;
        }
        const std::string key = lowerCase(word.substr(1));
        const bool hasValue = i < words.size();
        float number = 0.0f;
        if (key == "debug") {
            // A bare -debug turns it on; only a whole number after it is its value.
            if (hasValue && readNumber(words[i], number) && isWhole(number)) {
                data.debug = number != 0.0f;
                ++i;
            } else {
                data.debug = true;
            }
            continue;
        }
        float* numeric = numberField(key, data);
        std::string* textual = textField(key, data);
        if (!numeric && !textual && key != "motionkeys") {
            renderManWarning("[quorvane] procedural data: unknown key %s (ignored)", word.c_str());
            // A following word is dropped with its unknown key unless it looks like a key: "-foo
            // -1" skips both, "-foo -frame 4" still sets the frame.
            if (hasValue && !looksLikeKey(words[i])) ++i;
            continue;
        }
        if (!hasValue) {
            renderManWarning("[quorvane] procedural data: %s has no value (ignored)", word.c_str());
            continue;
        }
        // A known key takes the next word whatever it looks like, so "-name -frame" names the
        // groom "-frame".
        const std::string& value = words[i++];
        if (textual) {
            *textual = value;
        } else if (numeric) {
            if (readNumber(value, number))
                *numeric = number;
            else
                renderManWarning("[quorvane] procedural data: %s %s is not a number (ignored)", word.c_str(),
                                 value.c_str());
        } else if (readNumber(value, number) && isWhole(number)) {
            data.motionKeys = toInt32(number);
        } else {
            renderManWarning("[quorvane] procedural data: %s %s is not a whole number (ignored)", word.c_str(),
                             value.c_str());
        }
    }
}

}  // namespace quorvane::renderman
