// CSL 1.0.2 variable names: which class a name belongs to, and which names a
// rule may write into an item.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varo::schema {

enum class CslClass { Name, Date, Standard, Custom, Other };

// Exact, case-sensitive: the first list (names, dates, standard and number
// variables) that holds the name gives its class; "custom" alone is Custom.
CslClass csl_variable_class(std::string_view name);

// True for the 18 CSL number variables.
bool csl_is_number_variable(std::string_view name);

// The list's own copy of a writable CSL variable name ("accessed", "type" and
// "custom" are never writable), else nothing.
std::optional<std::string_view> csl_variable_writable(std::string_view name);

// Appends "place：message" to a list of check messages.
void message_push_at(std::vector<std::string>& list, std::string_view place, std::string message);

}  // namespace varo::schema
