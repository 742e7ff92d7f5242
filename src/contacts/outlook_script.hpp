#pragma once

#include <string>
#include <string_view>

namespace solvani {

// The Windows PowerShell program that reads the contacts of the classic
// Outlook profile. It answers with one JSON document on its standard output
// ({"ok":true,"contacts":[...],"failed":[...],"launched":...} or
// {"ok":false,"code":...,"hresult":...,"message":...}) and reports its
// progress as "STAGE <word>" lines on its standard error.
//
// It travels base64-encoded on PowerShell's command line, which holds at
// most 32,767 characters, and the encoding makes it about 2.67 times as long:
// so the text carries no comments and stays under about 12,000 characters.
// Arrays are collected in script-scope lists and never returned from a
// function, since PowerShell would unroll a one-element or empty array and
// "contacts" would stop being a JSON array.

// The settings and the named routines.
extern const std::string_view classic_script_definitions;
// The run itself.
extern const std::string_view classic_script_main;

// The whole program: the definitions, a line feed, the run.
[[nodiscard]] std::string classic_export_script();

}  // namespace solvani
