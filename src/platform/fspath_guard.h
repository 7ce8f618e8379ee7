#pragma once
// Compiled into every source file (-include): a std::filesystem::path made
// straight from narrow text does not compile. On Windows such a path reads the
// bytes in the ANSI code page instead of UTF-8, which garbles every name with
// a non-ASCII letter; platform::toPath is the one way from text to a path.
// String literals (char arrays) stay allowed: the program's own names are ASCII.
#include <filesystem>
#include <string>
#include <string_view>

template <>
std::filesystem::path::path(const std::string&, format) = delete;
template <>
std::filesystem::path::path(const std::string_view&, format) = delete;
template <>
std::filesystem::path::path(const char* const&, format) = delete;
template <>
std::filesystem::path::path(char* const&, format) = delete;

// Appending narrow text to a path converts it the same way.
template <>
std::filesystem::path& std::filesystem::path::operator/=(const std::string&) = delete;
template <>
std::filesystem::path& std::filesystem::path::operator/=(const std::string_view&) = delete;
template <>
std::filesystem::path& std::filesystem::path::operator/=(const char* const&) = delete;
template <>
std::filesystem::path& std::filesystem::path::append(const std::string&) = delete;
template <>
std::filesystem::path& std::filesystem::path::concat(const std::string&) = delete;
template <>
std::filesystem::path& std::filesystem::path::concat(const std::string_view&) = delete;
template <>
std::filesystem::path& std::filesystem::path::concat(const char* const&) = delete;
