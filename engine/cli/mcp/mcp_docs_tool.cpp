// get_docs: the documentation pages beside the program, by name or by words.

#include "mcp_catalog_tools.h"

#include "mcp_groom_tools.h"
#include "mcp_tool_checks.h"

#include <quorvane/foundation/file_look.h>
#include <quorvane/foundation/path_nul.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace quorvane::cli {

using nlohmann::json;
namespace fs = std::filesystem;

// getDocsTool appends a page's name straight to this to make the answer's "url", so it has to end
// in a slash.
const char* const kDocsAddress = "https://quorvane.dev/docs/";

namespace {

// Changes the bytes A to Z and nothing else, whatever the locale, so the multi-byte characters of
// UTF-8 text come through unharmed and the length stays the same.
std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Counts hits that do not overlap, because each search resumes past the last one ("aa" is found
// twice in "aaaa"), and stops at the cap. The needle must not be empty: an empty one is found at
// the same place again until the cap is reached. getDocsTool passes words of three characters or
// more.
size_t countOf(const std::string& text, const std::string& needle, size_t cap) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos && count < cap;
         at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

}  // namespace

DocsPage parseDocsPage(const std::string& name, const std::string& fileText) {
    DocsPage page{name, "", "", fileText};
    // Seven characters is the shortest front matter there can be: "---", a newline and "---".
    // Anything without it is a page with no title or description whose text is the whole file.
    if (fileText.size() < 7 || fileText.compare(0, 3, "---") != 0) return page;
    // The search starts at the newline that ends the opening line, so "---\n---" closes at 3 and
    // its front part is empty.
    const size_t close = fileText.find("\n---", 3);
    if (close == std::string::npos) return page;
    const std::string front = fileText.substr(3, close - 3);
    size_t start = 0;
    // The test is <= so that a last line with no newline after it is still read; after it start is
    // front.size() + 1, which ends the loop.
    while (start <= front.size()) {
        size_t end = front.find('\n', start);
        if (end == std::string::npos) end = front.size();
        std::string line = front.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The first colon splits the line, so "title: Hair: short" keeps "Hair: short" as its
        // title.
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            const std::string key = line.substr(0, colon);
            std::string value = line.substr(colon + 1);
            // Drops leading spaces, none at all as in "description:Nodes" included; a value of
            // nothing but spaces has no first other character and is erased whole.
            value.erase(
                0, value.find_first_not_of(' ') == std::string::npos ? value.size() : value.find_first_not_of(' '));
            if (key == "title") page.title = value;
            if (key == "description") page.description = value;
        }
        start = end + 1;
    }
    // The text starts on the line after the closing one. A file that ends with that closing line
    // has an empty text.
    const size_t lineEnd = fileText.find('\n', close + 1);
    page.text = lineEnd == std::string::npos ? std::string() : fileText.substr(lineEnd + 1);
    return page;
}

std::vector<DocsPage> docsPages(const McpTools::Impl& context) {
    std::vector<DocsPage> pages;
    if (context.docsDir.empty()) return pages;
    const fs::path folder = fs::u8path(context.docsDir);
    for (const std::string& name : namesInFolder(folder.string())) {
        const fs::path entry = folder / name;
        if (!fs::is_regular_file(entry)) continue;
        if (lowered(entry.extension().u8string()) != ".mdx") continue;
        const std::string path = entry.u8string();
        // Nothing there as it was read: deleted or renamed away since the
        // folder was listed (an install replacing the docs), no page any more.
        const std::optional<std::string> text = readInputFileIfThere(path, uint64_t{1} << 24);
        if (!text) continue;
        // A topic is named as shown, so that a name that is not UTF-8 neither
        // fails the answer's JSON nor lists a topic no call can ask for.
        pages.push_back(parseDocsPage(shownName(entry.stem().u8string()), *text));
    }
    // Orders by bytes, so capitals come first ("Plain" before "node-graph"). The order folders
    // list in does not show, and the word search falls back on this order for equal scores.
    std::sort(pages.begin(), pages.end(), [](const DocsPage& a, const DocsPage& b) { return a.name < b.name; });
    return pages;
}

// Without a topic this lists the pages; with one it takes the page of that name, or else the page
// that scores best for the topic's words. The answer is a pointer into pages, which therefore has
// to outlive the building of the result.
ToolResult getDocsTool(McpTools& tools, const json& arguments) {
    const std::vector<DocsPage> pages = docsPages(tools.impl());
    if (pages.empty())
        throw ToolError(std::string("the docs are not installed beside quorvane-cli; read them at ") + kDocsAddress);
    const std::string topic = lowered(stringArgument(arguments, "topic", ""));
    if (topic.empty()) {
        json list = json::array();
        for (const DocsPage& page : pages)
            list.push_back({{"topic", page.name}, {"title", page.title}, {"description", page.description}});
        return ToolResult::fromJson(
            json{{"pages", list}, {"hint", "get_docs with a topic (a page's name, or words) gives its text."}});
    }

    // Names are written with hyphens, so "Node Graph", lowered above, becomes "node-graph" and
    // finds its page without a word search.
    std::string key = topic;
    std::replace(key.begin(), key.end(), '_', '-');
    std::replace(key.begin(), key.end(), ' ', '-');
    const DocsPage* answer = nullptr;
    std::vector<std::string> seeAlso;
    for (const DocsPage& page : pages)
        if (page.name == key) answer = &page;
    if (!answer) {
        std::vector<std::string> words;
        std::string word;
        // Runs one step past the end, so that the last word is stored without a space after it.
        for (size_t i = 0; i <= topic.size(); ++i) {
            if (i == topic.size() || std::isspace(static_cast<unsigned char>(topic[i]))) {
                // Words of one or two characters are dropped. A topic of nothing else, such as
                // "qq", scores no page and ends in the refusal below.
                if (word.size() >= 3) words.push_back(word);
                word.clear();
            } else {
                word += topic[i];
            }
        }
        std::vector<std::pair<double, const DocsPage*>> hits;
        for (const DocsPage& page : pages) {
            const std::string title = lowered(page.title), description = lowered(page.description),
                              text = lowered(page.text);
            // A title hit outweighs what the text can give: per word a title adds 5 and a
            // description 3, each once, while headings add at most 3 (5 times 0.6) and plain
            // mentions at most 2 (20 times 0.1).
            double score = 0.0;
            for (const std::string& w : words) {
                if (title.find(w) != std::string::npos) score += 5.0;
                if (description.find(w) != std::string::npos) score += 3.0;
                // Finds a heading of any level that begins with the word, since "## noise" also
                // holds "# noise". The same place counts again as a mention on the next line.
                score += 0.6 * static_cast<double>(countOf(text, "# " + w, 5));
                score += 0.1 * static_cast<double>(countOf(text, w, 20));
            }
            if (score > 0.0) hits.emplace_back(score, &page);
        }
        // Stable, so pages of equal score stay in name order and the same question gets the same
        // answer.
        std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        if (hits.empty()) throw ToolError("no docs page matches '" + topic + "' (get_docs without a topic lists them)");
        answer = hits.front().second;
        for (size_t i = 1; i < hits.size() && seeAlso.size() < 4; ++i) seeAlso.push_back(hits[i].second->name);
    }
    double wanted = numberArgument(arguments, "max_chars", 40000.0);
    // NaN is caught first, because it cannot be converted to size_t; it gives 1000. Other values
    // are held between 1000 and 200000, so 10 becomes 1000.
    wanted = std::isnan(wanted) ? 1000.0 : std::floor(std::max(1000.0, std::min(200000.0, wanted)));
    const size_t max = static_cast<size_t>(wanted);
    json result{{"topic", answer->name},
                {"title", answer->title},
                {"url", std::string(kDocsAddress) + answer->name},
                {"text", answer->text.substr(0, max)}};
    if (answer->text.size() > max) result["truncated"] = true;
    if (!seeAlso.empty()) result["see_also"] = seeAlso;
    return ToolResult::fromJson(result);
}

}  // namespace quorvane::cli
