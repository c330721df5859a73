// The environment file: assignment lines loaded into the process environment.
//
// Accepted form (one assignment per line):
//   - `NAME=value` or `NAME: value`, optionally preceded by the word `export`
//     and blanks. NAME is made of ASCII letters, digits, `_` and `.`; blanks
//     around NAME and the separator are skipped.
//   - Blank lines, and lines whose first non-blank character is `#`, are
//     skipped. Lines end with LF or CR LF. A leading UTF-8 byte-order mark is
//     skipped.
//   - Unquoted value: the rest of the line, cut at the first `#` that follows
//     a blank (a trailing comment), then trimmed of blanks. `$NAME` and
//     `${NAME}` (NAME of A-Z, 0-9, `_`) are replaced by the value an earlier
//     line of the same file assigned to NAME, or by nothing; the process
//     environment is never consulted. `\$` keeps the reference as written,
//     without the backslash; any other backslash stays.
//   - `'...'`: taken literally, up to the next single quote.
//   - `"..."`: up to the next double quote that no backslash escapes. `\n`
//     and `\r` become LF and CR, `\$` works as above, a backslash before any
//     other character is dropped (so `\"` gives `"` and `\\` gives `\`), and
//     references are replaced as above.
//   - A quoted value ends on its own line; whatever follows its closing quote
//     on that line (normally a comment) is ignored.
//   - The same name assigned twice: the later line wins.
//
// Errors, as helpers::Error texts; a file with an error sets nothing:
//   - `unexpected character "C" in variable name near "TEXT"`: C is the first
//     character, where a name or its separator was expected, that is neither
//     (the end of the line is shown as "\n"); TEXT is the line from the start
//     of the name (after any `export`) up to, not including, its line end.
//     Both are Go-style double-quoted literals: `"` and `\` escaped, \a \b \f
//     \n \r \t \v, other control bytes and invalid UTF-8 as \xNN, the C1
//     controls as \u00NN, every other character as written.
//   - `unterminated quoted value TEXT`: TEXT is the value as written, from its
//     opening quote to the end of the line (line end excluded), unquoted.
//   - A file that can't be read: `open PATH: no such file or directory`,
//     `read PATH: is a directory`, ...: the operation, the path as given, and
//     the system's error text starting in lower case.
//
// Thread-safety: parsing is pure. LoadEnvFile changes the process
// environment (setenv), so call it at start-up, before other threads run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "helpers/base/error.h"

namespace env {

struct Assignment {
  std::string name;
  std::string value;
};

// The assignments of a file's text: one per name, in the order the names
// first appear, each with the value of its last assignment.
helpers::Result<std::vector<Assignment>> ParseEnvText(std::string_view text);

// Reads and parses the file at `path`, then sets every assigned name that is
// not present in the process environment. A name already present, even with
// an empty value, keeps its value.
helpers::Error LoadEnvFile(const std::string& path);

}  // namespace env
