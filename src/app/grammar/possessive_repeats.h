#pragma once
// Repeats that can only give back what the lookahead after them refuses, made possessive.

#include <QString>

// PCRE2 makes a repeat possessive by itself when what follows it can never start with what it
// repeats ("\s*\(" runs as "\s*+\("), but it gives up at a lookahead, and grammars put one after
// nearly every "\s*" and name ("\s*(?=\()", "[$\w]*(?=\s*=)"). A search then retries the
// lookahead once for every shorter repeat at every start in a run of blanks or letters, which is
// quadratic in the run. Where the lookahead must begin with a code unit the repeated item can
// never match, no shorter repeat can succeed, so the possessive form finds the same matches.
//
// `pattern` is PCRE2 syntax (16-bit, no UTF, case-sensitive); returned unchanged when it holds
// anything this does not read (flags, recursion, subroutine calls, verbs, deep nesting).
QString possessRepeatsBeforeLookaheads(const QString& pattern);
