#pragma once
// Fake agent command-line tools, as Python scripts a test writes to a file and
// runs in a real terminal tab. Both note what they see in the file named by
// FAKE_CLI_RECORD.

namespace fake_cli {

// Notes its arguments, then every bracketed paste typed into it and whether
// Enter followed; a paste holding "quit" ends it with exit code 3.
extern const char* const kTyping;
// Each hook report goes through the command the settings file gives for the
// session's start; each reply is noted in the record, one JSON line each.
extern const char* const kHooks;

}  // namespace fake_cli
