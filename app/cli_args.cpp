// Option parsing, number checks and forgiving name matching for the command-line tool.
#include "app/cli_args.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qv::cli {

namespace {

// An empty command gives "Try 'quorvanta --help'."; "list grooves" gives "Try 'quorvanta list
// grooves --help'."
std::string helpHint(const std::string& command) {
    return "Try 'quorvanta " + (command.empty() ? std::string("--help") : command + " --help") + "'.";
}

// Edit distance over bytes counting a swap of two neighbours as one edit (optimal string
// alignment), for suggestions only: "Mian" is one edit from "Main".
size_t editDistance(const std::string& a, const std::string& b) {
    // d[i][j] holds the edits between the first i bytes of a and the first j bytes of b. The extra
    // row and column stand for the empty prefix, so either string may be empty.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            // The three candidates drop a byte of a, add a byte of b, or keep or replace the
            // current pair, which costs nothing when the two bytes are equal.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // The swap step looks back two rows and columns, hence the guards. For "mian" and
            // "main" it applies at i = 3, j = 3: d[1][1] is 0, so the swap costs 1, where two
            // replacements would cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The most edits a name may be away from what was typed and still be suggested: one for a short
// word, two from four letters, three from eight. Further away, a suggestion is only a guess.
size_t editsAllowed(const std::string& typed) { return typed.size() < 4 ? 1 : typed.size() < 8 ? 2 : 3; }

// %g keeps six significant digits and drops trailing zeros, so limits read as "600" or "0.001" in
// a message. Its longest results stay far below 32 bytes.
std::string formatNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

// Callers count on this never returning: parseArguments, for one, uses spec right after the call
// that reports an unknown option.
void usageError(const std::string& message, const std::string& hint) { throw CliError{kExitUsage, message, hint}; }
void failure(const std::string& message, const std::string& hint) { throw CliError{kExitFailure, message, hint}; }

// The pointer leads into the map, so it is good only while args lives and that entry stays. Null
// means the option was not given; a flag that was given yields a pointer to an empty string.
const std::string* Arguments::value(const std::string& name) const {
    const auto found = values.find(name);
    return found == values.end() ? nullptr : &found->second;
}

// Only A to Z change, whatever the locale, so the bytes of UTF-8 letters stay as they are and the
// length never changes.
std::string lowerCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Comparing sizes first spares two copies, and is right because folding keeps the length.
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && lowerCase(a) == lowerCase(b);
}

// Walks the words once and files each value under the option's long name, whichever form was
// typed. That is why "-o a --output b" counts as the same option given twice.
Arguments parseArguments(int argc, char** argv, int first, std::span<const OptionSpec> options,
                         const std::string& command) {
    Arguments args;
    args.command = command;
    std::vector<std::string> names;
    // The names carry their dashes because they are compared with the word as typed. The dashes
    // count towards its length too: "--kti" has five bytes, so nearNames allows it two edits.
    for (const OptionSpec& option : options) names.push_back(std::string("--") + option.name);

    bool optionsEnded = false;
    for (int i = first; i < argc; ++i) {
        const std::string word = argv[i];
        // A lone "-" is too short to be an option and becomes a plain word here; as the value of
        // an option it is taken further down and never reaches this test.
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            args.words.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        const OptionSpec* spec = nullptr;
        std::string inlineValue;
        bool hasInline = false;
        if (word[1] == '-') {
            std::string name = word.substr(2);
            // Only the first '=' splits, so "--output=a=b" has the value "a=b". "--output=" has an
            // empty value but still counts as having one, which is why hasInline is kept apart
            // from the text.
            const size_t equals = name.find('=');
            if (equals != std::string::npos) {
                inlineValue = name.substr(equals + 1);
                hasInline = true;
                name.resize(equals);
            }
            for (const OptionSpec& option : options)
                if (name == option.name) spec = &option;
        } else if (word.size() == 2) {
            for (const OptionSpec& option : options)
                if (option.shortName != 0 && word[1] == option.shortName) spec = &option;
        } else {
            // "-ofile.wav": a short option with its value attached.
            for (const OptionSpec& option : options)
                if (option.shortName != 0 && option.takesValue && word[1] == option.shortName) spec = &option;
            // Only options that take a value match in this form, so flags cannot be bundled: "-qh"
            // leaves spec null and is refused as unknown.
            if (spec != nullptr) {
                inlineValue = word.substr(2);
                hasInline = true;
            }
        }
        if (spec == nullptr) {
            // The message and the search for near names leave out any "=value" part: "--outptu=x"
            // is shown as "--outptu".
            const std::string shown = word.substr(0, word.find('='));
            // Short options are single letters: only long ones are worth a suggestion.
            const auto near = shown.size() > 2 ? nearNames(names, shown, 1) : std::vector<std::string>{};
            const std::string hint = near.empty() ? "'quorvanta " + (command.empty() ? "" : command + " ") +
                                                        "--help' lists the options."
                                                  : "Did you mean '" + near[0] + "'? " + helpHint(command);
            usageError("unknown option '" + shown + "'" + (command.empty() ? "" : " for '" + command + "'"), hint);
        }
        // From here on messages use the long name, even when the short one was typed.
        const std::string shown = std::string("--") + spec->name;
        if (!spec->takesValue) {
            if (hasInline) usageError("option '" + shown + "' takes no value", helpHint(command));
            if (args.has(spec->name)) usageError("option '" + shown + "' is given twice", helpHint(command));
            // has() looks only at whether the key exists, so an empty value is enough to mark the
            // flag as given.
            args.values[spec->name] = "";
            continue;
        }
        if (!hasInline) {
            // The next word is taken as it stands, even with a leading dash, so "-o -" and a
            // negative number work. Advancing i keeps the loop from reading that word again as an
            // option.
            if (i + 1 >= argc) usageError("option '" + shown + "' needs a value", helpHint(command));
            inlineValue = argv[++i];
        }
        // Which of two values was meant is not for the tool to guess.
        if (const std::string* earlier = args.value(spec->name))
            usageError("option '" + shown + "' is given twice ('" + *earlier + "' and '" + inlineValue + "')",
                       "Give it once. " + helpHint(command));
        args.values[spec->name] = inlineValue;
    }
    return args;
}

void expectWords(const Arguments& args, size_t allowed) {
    // Words count from zero, so words[allowed] is the first one too many.
    if (args.words.size() > allowed)
        usageError("unexpected argument '" + args.words[allowed] + "'", helpHint(args.command));
}

// Writes value only on success; after a refusal the caller's variable is unchanged.
bool parseInteger(const std::string& text, long long& value) {
    // strtoll would skip leading white space and accept the rest, so it is refused beforehand.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // otherwise look like an overflow.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // A number must use up the whole text: "12x" stops at 'x', and "-" alone stops at its first
    // character.
    if (errno != 0 || end == nullptr || *end != 0) return false;
    value = parsed;
    return true;
}

bool parseReal(const std::string& text, double& value) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    // Only plain decimal numbers: no hexadecimal floats, infinities or NaN.
    for (const char c : text)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return false;
    errno = 0;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    // The character check still lets through texts such as "1-2" or "e5"; strtod stops early in
    // them and *end is not zero. "1e999" passes the characters but overflows and fails through
    // errno.
    if (errno != 0 || end == nullptr || *end != 0 || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

// The fallback is returned without a range check, so a caller can pass a value outside the range
// to recognise an absent option.
double realOption(const Arguments& args, const char* name, double low, double high, double fallback) {
    const std::string* text = args.value(name);
    if (text == nullptr) return fallback;
    double value = 0;
    if (!parseReal(*text, value))
        usageError("--" + std::string(name) + " needs a number, not '" + *text + "'", helpHint(args.command));
    // Both ends are allowed. Two comparisons are enough because parseReal never yields NaN, which
    // would pass them both.
    if (value < low || value > high)
        usageError("--" + std::string(name) + " must be from " + formatNumber(low) + " to " + formatNumber(high) +
                       ", not " + *text,
                   helpHint(args.command));
    return value;
}

long long intOption(const Arguments& args, const char* name, long long low, long long high, long long fallback) {
    const std::string* text = args.value(name);
    if (text == nullptr) return fallback;
    long long value = 0;
    if (!parseInteger(*text, value))
        usageError("--" + std::string(name) + " needs a whole number, not '" + *text + "'", helpHint(args.command));
    if (value < low || value > high)
        usageError("--" + std::string(name) + " must be from " + std::to_string(low) + " to " + std::to_string(high) +
                       ", not " + *text,
                   helpHint(args.command));
    return value;
}

// The exact pass covers the whole list before case is ignored, so names that differ only in case
// can both be reached: with "kick" and "Kick", typing "Kick" gives 1, while "KICK" gives the
// first, 0.
int matchName(std::span<const std::string> names, const std::string& wanted) {
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == wanted) return static_cast<int>(i);
    const std::string folded = lowerCase(wanted);
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i].size() == folded.size() && lowerCase(names[i]) == folded) return static_cast<int>(i);
    return -1;
}

std::vector<std::string> nearNames(std::span<const std::string> names, const std::string& wanted, size_t count) {
    const std::string folded = lowerCase(wanted);
    // The index leads back to the original spelling, since the comparison itself runs on folded
    // copies.
    struct Scored {
        size_t score;
        size_t index;
    };
    std::vector<Scored> scored;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string name = lowerCase(names[i]);
        if (name.empty() || folded.empty()) continue;
        const size_t distance = editDistance(name, folded);
        // A name that holds what was typed (or is held by it) is the likeliest meaning, then the fewest edits.
        const bool contains = (folded.size() >= 3 && name.find(folded) != std::string::npos) ||
                              (name.size() >= 3 && folded.find(name) != std::string::npos);
        // A name that contains the other text needs no edit limit; the others carry 1000 extra and
        // sort behind. For "house", "Deep House" scores 5 and "Mouse" scores 1001, so "Deep House"
        // comes first.
        if (contains)
            scored.push_back({distance, i});
        else if (distance <= editsAllowed(folded))
            scored.push_back({1000 + distance, i});
    }
    // The stable sort keeps names with equal scores in the order of the list.
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score < b.score; });
    std::vector<std::string> result;
    for (const Scored& s : scored) {
        if (result.size() >= count) break;
        // A name that occurs twice in the list is offered once and uses up only one of the count
        // places.
        if (std::find(result.begin(), result.end(), names[s.index]) == result.end()) result.push_back(names[s.index]);
    }
    return result;
}

std::string listOfNames(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        // Only the last gap gets " or ", so two names read "'a' or 'b'". A single name stands
        // alone, and an empty list gives an empty text.
        if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
        text += "'" + names[i] + "'";
    }
    return text;
}

// The result is a position in choices, so callers depend on the order of their arrays. The
// fallback need not be a valid index; -1 can stand for an absent option.
int choiceOption(const Arguments& args, const char* name, std::span<const std::string> choices, int fallback) {
    const std::string* text = args.value(name);
    if (text == nullptr) return fallback;
    const int index = matchName(choices, *text);
    if (index < 0)
        usageError("--" + std::string(name) + " must be " +
                       listOfNames(std::vector<std::string>(choices.begin(), choices.end())) + ", not '" + *text + "'",
                   helpHint(args.command));
    return index;
}

}  // namespace qv::cli
