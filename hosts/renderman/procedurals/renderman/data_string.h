#pragma once

// The older procedural interface's one text of arguments, such as
// "-filename 'D:/My Grooms/a.groom' -frame 12 -motionkeys 3".

#include "procedural_data.h"

#include <string>
#include <vector>

namespace quorvane::renderman {

// The words of the text: white space separates them, and a run between two
// quotes of the same kind joins its word without the quotes. An unmatched
// quote takes the rest of the text into its word, with a warning.
std::vector<std::string> splitDataWords(const char* text);

// Sets the fields the text's "-key value" pairs name; keys in any letter
// case, later keys over earlier ones. Words it cannot use are warned about
// and left; the fields they name keep their values.
void parseDataString(const char* text, ProceduralData& data);

// Whether the word reads completely as a number, in the C locale; the
// number in `value` when it does.
bool readNumber(const std::string& word, float& value);

}  // namespace quorvane::renderman
