// Command-line parsing for the quorvanta tool: options, numbers, names and the errors they raise.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

namespace qv::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the command could not be carried out (files, rendering, writing)
constexpr int kExitUsage = 2;    // the command line itself is wrong

// Raised by a command and reported by main(): "quorvanta: message", then "quorvanta: note" and
// the hint when there are ones.
struct CliError {
    int code;
    std::string message;
    std::string hint;  // for example "Try 'quorvanta render --help'."
    std::string note = {};  // what the command did about it: "removed the folder 'stems' it made"
};

[[noreturn]] void usageError(const std::string& message, const std::string& hint = {});
[[noreturn]] void failure(const std::string& message, const std::string& hint = {});

struct OptionSpec {
    const char* name;    // the long name without "--"
    char shortName;      // 0 for none
    bool takesValue;
};

// The options of one command line after parsing: values by long name and the words that are not options.
struct Arguments {
    std::string command;  // for hints: "render", "list grooves"
    std::map<std::string, std::string> values;
    std::vector<std::string> words;

    bool has(const std::string& name) const { return values.count(name) != 0; }
    const std::string* value(const std::string& name) const;
};

// Main thread of the tool. Reads argv[first..argc): "--name value", "--name=value", "-x value",
// "--" ending the options. Unknown options, missing values, values given to a flag and an option
// given twice raise a usage error; an unknown option near a known one names it.
Arguments parseArguments(int argc, char** argv, int first, std::span<const OptionSpec> options,
                         const std::string& command);

// Refuses any words beyond the first `allowed`.
void expectWords(const Arguments& args, size_t allowed);

// Numbers: the whole text must be a finite decimal number within [low, high], else a usage error
// naming the option and its range.
double realOption(const Arguments& args, const char* name, double low, double high, double fallback);
long long intOption(const Arguments& args, const char* name, long long low, long long high, long long fallback);
bool parseInteger(const std::string& text, long long& value);
bool parseReal(const std::string& text, double& value);

// Names: the index of `wanted` in `names`, matched exactly first, then ignoring ASCII case; -1 if neither.
int matchName(std::span<const std::string> names, const std::string& wanted);
// Up to `count` names that `wanted` was likely meant to be, ignoring case: those that hold it
// (or are held by it) first, then those a few edits away (one for a word of up to three letters,
// two up to seven, three beyond), the nearest first. Empty when nothing is that near.
std::vector<std::string> nearNames(std::span<const std::string> names, const std::string& wanted, size_t count);
// "'a', 'b' or 'c'".
std::string listOfNames(const std::vector<std::string>& names);
// One of a fixed set of words for an option ("dry", "room" ...), matched as names are; a usage
// error lists the choices. Returns the index, or `fallback` when the option is absent.
int choiceOption(const Arguments& args, const char* name, std::span<const std::string> choices, int fallback);

bool equalsIgnoringCase(const std::string& a, const std::string& b);
std::string lowerCase(std::string text);

}  // namespace qv::cli
