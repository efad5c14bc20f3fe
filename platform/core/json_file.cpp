/*
 * Reads JSON files into documents and turns failures into messages a content author can act on. A
 * file passes checks of its kind and size before it is loaded, then its text is scanned for
 * nesting depth, and only then does the library parse it. Parser exceptions end here: callers get
 * a result code or false, with the message in `error`. Two small helpers check values and keys of
 * a parsed document.
 */
#include "platform/core/json_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

namespace hv {

namespace {

// Nesting depth found by a scan of the text (strings skipped), so a hostile document is refused
// before the parser or anything after it walks it.
bool nestingWithin(std::string_view text, int limit, std::size_t& at) {
    // Counts both kinds of bracket together and leaves matching them to the parser. With a limit
    // of 1, "[[1]]" stops at offset 1, the second bracket.
    int depth = 0;
    bool inString = false, escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // The character after a backslash is passed over, so \" does not end the string, while
            // in \\" the quote does.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                at = i;
                return false;
            }
        } else if (c == ']' || c == '}') {
            // A stray closing bracket takes the count below zero, but the parser stops at that
            // same bracket and never reaches what follows.
            --depth;
        }
    }
    return true;
}

// The library's message without its "[json.exception.x.n] " prefix.
std::string plain(const char* what) {
    std::string_view w(what);
    if (!w.empty() && w.front() == '[') {
        if (auto end = w.find("] "); end != std::string_view::npos) w.remove_prefix(end + 2);
    }
    return std::string(w);
}

std::string lineAndColumn(std::string_view text, std::size_t at) {
    std::size_t line = 1, col = 1;
    for (std::size_t i = 0; i < at && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            col = 1;
        } else {
            ++col;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(col);
}

}  // namespace

bool parseJsonText(std::string_view text, const std::string& name, nlohmann::json& out,
                   std::string& error) {
    std::size_t at = 0;
    // Comes first because the parser builds nested values that later code walks recursively. A
    // refusal here leaves `out` as it was, while a parse failure sets it to null.
    if (!nestingWithin(text, kMaxJsonDepth, at)) {
        error = name + ": " + lineAndColumn(text, at) + ": nested more than " +
                std::to_string(kMaxJsonDepth) + " levels deep";
        return false;
    }
    try {
        out = nlohmann::json::parse(text.begin(), text.end());
        return true;
    } catch (const nlohmann::json::parse_error& e) {
        std::string m = plain(e.what());
        // What remains starts with the library's own line and column, so the message reads like
        // the ones made with lineAndColumn().
        constexpr std::string_view kLead = "parse error at ";
        if (m.starts_with(kLead)) m.erase(0, kLead.size());
        error = name + ": " + m;
    } catch (const nlohmann::json::out_of_range& e) {
        // A number beyond what a double holds (1e999): the message quotes it, so find where.
        std::string m = plain(e.what());
        const auto q = m.find('\'');
        const auto q2 = q == std::string::npos ? q : m.find('\'', q + 1);
        if (q2 != std::string::npos) {
            // Finds the first place where the quoted number's text occurs. If it is not found, the
            // message goes out without a position.
            const auto at = text.find(std::string_view(m).substr(q + 1, q2 - q - 1));
            if (at != std::string_view::npos) m = lineAndColumn(text, at) + ": " + m;
        }
        error = name + ": " + m;
    } catch (const std::exception& e) {
        error = name + ": cannot be parsed: " + plain(e.what());
    }
    out = nullptr;
    return false;
}

JsonFile readJsonFile(const std::filesystem::path& file, nlohmann::json& out, std::string& error) {
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    // Tested before ec, as status() may set ec for a path that does not exist too. Missing leaves
    // `error` untouched, so the caller words that message.
    if (status.type() == std::filesystem::file_type::not_found) return JsonFile::Missing;
    if (ec) {
        error = file.string() + ": cannot be read (" + ec.message() + ")";
        return JsonFile::Bad;
    }
    if (std::filesystem::is_directory(status)) {
        error = file.string() + ": is a folder, not a JSON file";
        return JsonFile::Bad;
    }
    // A pipe or device has no useful size to check, and reading one could block.
    if (!std::filesystem::is_regular_file(status)) {
        error = file.string() + ": is not a regular file";
        return JsonFile::Bad;
    }
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) {
        error = file.string() + ": cannot be read (" + ec.message() + ")";
        return JsonFile::Bad;
    }
    if (size > kMaxJsonFileBytes) {
        error = file.string() + ": is " + std::to_string(size) + " bytes; a JSON file may hold " +
                std::to_string(kMaxJsonFileBytes) + " at most";
        return JsonFile::Bad;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = file.string() + ": cannot be read (" + std::strerror(errno) + ")";
        return JsonFile::Bad;
    }
    std::string text;
    text.reserve(static_cast<std::size_t>(size));
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The file may have grown since its size was taken, so the limit is applied again to what was
    // read.
    if (in.bad() || text.size() > kMaxJsonFileBytes) {
        error = file.string() + ": cannot be read whole";
        return JsonFile::Bad;
    }
    return parseJsonText(text, file.string(), out, error) ? JsonFile::Read : JsonFile::Bad;
}

std::optional<float> finiteFloat(const nlohmann::json& v) {
    if (!v.is_number()) return std::nullopt;
    // Checked as a double, because converting a value outside float's range is undefined. 1e39 is
    // refused, while 1e-50 passes and becomes 0.
    const double d = v.get<double>();
    if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max()) return std::nullopt;
    return static_cast<float>(d);
}

std::optional<std::string> unknownKey(const nlohmann::json& v,
                                      std::span<const std::string_view> known) {
    // Anything but an object gives nullopt, the same as no unknown key, so callers check the type
    // themselves. With several unknown keys, the first in sorted order is returned.
    if (!v.is_object()) return std::nullopt;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (std::find(known.begin(), known.end(), it.key()) == known.end()) return it.key();
    }
    return std::nullopt;
}

}  // namespace hv
