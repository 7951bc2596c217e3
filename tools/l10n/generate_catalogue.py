#!/usr/bin/env python3
"""Generates the C++ message catalogue from src/app/l10n/data.

    generate_catalogue.py <data folder> <output folder>

Writes <output>/app_localizations.h/.cpp (the class AppLocalizations with one
member function per message) and app_localizations_<code>.h/.cpp for each of
the nine languages (the text tables). A language whose file is missing, or a
message missing from a language file, is generated from English with a warning
so the tree keeps building while translations are written; the l10n tests
insist on complete files. Malformed data stops the build.
"""
import json
import os
import re
import sys
from collections import OrderedDict

CATEGORIES = ['zero', 'one', 'two', 'few', 'many', 'other']
KINDS = {'text', 'number', 'count'}
# C++ keywords, alternative tokens and Qt's keyword macros: such an id gets a
# trailing underscore in C++.
RESERVED = set('''
alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t char32_t
class compl concept const consteval constexpr constinit const_cast continue co_await co_return co_yield
decltype default delete do double dynamic_cast else enum explicit export extern false float for friend
goto if inline int long mutable namespace new noexcept not not_eq nullptr operator or or_eq private
protected public register reinterpret_cast requires return short signed sizeof static static_assert
static_cast struct switch template this thread_local throw true try typedef typeid typename union
unsigned using virtual void volatile wchar_t while xor xor_eq emit signals slots foreach forever
'''.split())
# Members of the class itself that no message may shadow.
OWN_MEMBERS = {'localeName', 'table', 'render', 'current', 'currentShared'}


class DataError(Exception):
    pass


def warn(text):
    sys.stderr.write('l10n: warning: %s\n' % text)


def load(path):
    try:
        with open(path, encoding='utf-8') as f:
            return json.load(f, object_pairs_hook=OrderedDict)
    except (OSError, ValueError) as e:
        raise DataError('%s: %s' % (path, e))


def cpp_name(mid):
    return mid + '_' if mid in RESERVED else mid


def class_name(code):
    return 'AppLocalizations' + code[0].upper() + code[1:]


def check_value(where, value):
    """A language value: a string, or a list of strings and plural objects."""
    if isinstance(value, str):
        return
    if not isinstance(value, list) or not value:
        raise DataError('%s: a text or a list of segments expected' % where)
    for seg in value:
        if isinstance(seg, str):
            continue
        if not isinstance(seg, dict) or not isinstance(seg.get('plural'), str):
            raise DataError('%s: a segment is a text or an object with "plural"' % where)
        for k, v in seg.items():
            if k != 'plural' and (k not in CATEGORIES or not isinstance(v, str)):
                raise DataError('%s: bad plural form %r' % (where, k))
        if 'other' not in seg:
            raise DataError('%s: a plural segment needs "other"' % where)


def split_pieces(text, args, fixed, where, quiet):
    """Text -> list of (literal text) or (argument index)."""
    names = [a['name'] for a in args]
    out = []
    pos = 0
    for m in re.finditer(r'\{(\w+)\}', text):
        name = m.group(1)
        if name in names:
            out.append(text[pos:m.start()])
            out.append(names.index(name))
            pos = m.end()
        elif name in fixed:
            out.append(text[pos:m.start()] + fixed[name])
            pos = m.end()
        elif not quiet:
            warn('%s: {%s} is no argument; kept as text' % (where, name))
    out.append(text[pos:])
    # Join neighbouring literals, drop empty ones.
    merged = []
    for p in out:
        if isinstance(p, str):
            if not p:
                continue
            if merged and isinstance(merged[-1], str):
                merged[-1] += p
                continue
        merged.append(p)
    return merged


def compile_value(value, msg, where):
    """Value -> list of segments (plural arg index or -1, {category: pieces})."""
    args = msg['args']
    names = [a['name'] for a in args]
    fixed = msg.get('fixed', {})
    segs = [value] if isinstance(value, str) else value
    out = []
    for seg in segs:
        if isinstance(seg, str):
            out.append((-1, {'other': split_pieces(seg, args, fixed, where, False)}))
            continue
        name = seg['plural']
        if name not in names or args[names.index(name)]['kind'] != 'count':
            raise DataError('%s: "plural" names %r, which is no count argument' % (where, name))
        forms = OrderedDict()
        for cat in CATEGORIES:
            if cat in seg:
                forms[cat] = split_pieces(seg[cat], args, fixed, where, False)
        out.append((names.index(name), forms))
    return out


def cpp_string(s):
    """A char16_t literal; returns (literal, length in UTF-16 code units)."""
    parts = []
    cur = []
    for ch in s:
        c = ord(ch)
        if ch == '\\':
            cur.append('\\\\')
        elif ch == '"':
            cur.append('\\"')
        elif ch == '\n':
            cur.append('\\n')
        elif c < 0x20 or c == 0x7f:
            # Close the literal after a hex escape so no following digit joins it.
            cur.append('\\x%x' % c)
            parts.append(''.join(cur))
            cur = []
        else:
            cur.append(ch)
    parts.append(''.join(cur))
    length = len(s.encode('utf-16-le')) // 2
    return ' '.join('u"%s"' % p for p in parts if p != '' or len(parts) == 1), length


def write_if_changed(path, text):
    try:
        with open(path, encoding='utf-8') as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def param_list(args):
    out = []
    for a in args:
        kind = a['kind']
        if kind == 'text':
            out.append('const QString& %s' % cpp_name(a['name']))
        elif kind == 'number':
            out.append('MessageNumber %s' % cpp_name(a['name']))
        else:
            out.append('qint64 %s' % cpp_name(a['name']))
    return ', '.join(out)


def main():
    data, outdir = sys.argv[1], sys.argv[2]
    spec = load(os.path.join(data, 'messages.json'))
    languages = spec.get('languages')
    messages = spec.get('messages')
    if not isinstance(languages, list) or not isinstance(messages, list):
        raise DataError('messages.json: "languages" and "messages" expected')
    ids = set()
    for m in messages:
        mid = m.get('id')
        if not isinstance(mid, str) or not re.fullmatch(r'[a-z][A-Za-z0-9]*', mid):
            raise DataError('messages.json: bad id %r' % (mid,))
        if mid in ids:
            raise DataError('messages.json: %s twice' % mid)
        if mid in OWN_MEMBERS:
            raise DataError('messages.json: %s is a member of the catalogue itself' % mid)
        ids.add(mid)
        for a in m.get('args', []):
            if a.get('kind') not in KINDS or not re.fullmatch(r'[a-z][A-Za-z0-9]*', a.get('name', '')):
                raise DataError('messages.json: %s: bad argument %r' % (mid, a))
        check_value('messages.json: ' + mid, m['text'])

    english = load(os.path.join(data, 'en.json'))
    tables = OrderedDict()
    for code in languages:
        path = os.path.join(data, code + '.json')
        if os.path.exists(path):
            values = load(path)
            if not isinstance(values, dict):
                raise DataError('%s: an object of messages expected' % path)
        else:
            warn('%s is missing; %s is generated from the English texts' % (path, class_name(code)))
            values = OrderedDict()
        for k in values:
            if k not in ids:
                warn('%s.json: %s is no message id; ignored' % (code, k))
        table = []
        for m in messages:
            mid = m['id']
            if mid in values:
                value = values[mid]
            else:
                if os.path.exists(path):
                    warn('%s.json: %s is missing; English is used' % (code, mid))
                value = english.get(mid, m['text'])
            check_value('%s.json: %s' % (code, mid), value)
            table.append(compile_value(value, m, '%s.json: %s' % (code, mid)))
        tables[code] = table

    os.makedirs(outdir, exist_ok=True)
    write_base(outdir, messages)
    for code, table in tables.items():
        write_language(outdir, code, table)


def write_base(outdir, messages):
    h = ['// Generated from src/app/l10n/data by tools/l10n/generate_catalogue.py. Do not edit.',
         '#pragma once',
         '#include <QString>',
         '#include <QtGlobal>',
         '#include <memory>',
         '',
         '#include "l10n/message_number.h"',
         '',
         'namespace l10n_detail {',
         '// A run of literal text, or the argument of index `arg` when arg >= 0.',
         'struct Piece {',
         '  const char16_t* text;',
         '  int size;',
         '  int arg;',
         '};',
         '// Pieces [first, first + size) of a form; first < 0: the language has no such form.',
         'struct Form {',
         '  int first;',
         '  int size;',
         '};',
         '// One choice of a message: by the count argument `plural`, or fixed (plural < 0, form other).',
         '// Forms are indexed zero, one, two, few, many, other.',
         'struct Segment {',
         '  int plural;',
         '  Form forms[6];',
         '};',
         'struct Message {',
         '  int first;',
         '  int size;',
         '};',
         'struct Table {',
         '  const Message* messages;',
         '  const Segment* segments;',
         '  const Piece* pieces;',
         '};',
         'inline constexpr int kMessageCount = %d;' % len(messages),
         '}  // namespace l10n_detail',
         '',
         '// The message catalogue: one member function per message, in the language',
         '// of the implementation. Objects hold nothing but their locale name.',
         'class AppLocalizations {',
         ' public:',
         '  virtual ~AppLocalizations() = default;',
         '  AppLocalizations(const AppLocalizations&) = delete;',
         '  AppLocalizations& operator=(const AppLocalizations&) = delete;',
         '',
         '  // The language code ("de" ... "zh"); plural forms are chosen for it.',
         '  const QString& localeName() const { return localeName_; }',
         '',
         '  // The catalogue of the language applied last; English until applyLanguage runs.',
         '  // Read it when building a text and keep neither it nor the text: applyLanguage',
         '  // replaces it (currentShared() holds one across that).',
         '  static const AppLocalizations& current();',
         '  static std::shared_ptr<const AppLocalizations> currentShared();',
         '']
    c = ['// Generated from src/app/l10n/data by tools/l10n/generate_catalogue.py. Do not edit.',
         '#include "l10n/gen/app_localizations.h"',
         '']
    for i, m in enumerate(messages):
        name = cpp_name(m['id'])
        args = m['args']
        h.append('  QString %s(%s) const;' % (name, param_list(args)))
        body = []
        if args:
            texts = []
            for a in args:
                name_ = cpp_name(a['name'])
                if a['kind'] == 'text':
                    texts.append(name_)
                elif a['kind'] == 'number':
                    texts.append('%s.text()' % name_)
                else:
                    texts.append('QString::number(%s)' % name_)
            body.append('  const QString args[] = {%s};' % ', '.join(texts))
            if any(a['kind'] == 'count' for a in args):
                body.append('  const qint64 counts[] = {%s};' % ', '.join(
                    cpp_name(a['name']) if a['kind'] == 'count' else '0' for a in args))
                body.append('  return render(%d, args, counts);' % i)
            else:
                body.append('  return render(%d, args, nullptr);' % i)
        else:
            body.append('  return render(%d, nullptr, nullptr);' % i)
        c.append('QString AppLocalizations::%s(%s) const {' % (name, param_list(args)))
        c.extend(body)
        c.append('}')
        c.append('')
    h += ['',
          ' protected:',
          '  explicit AppLocalizations(QString localeName) : localeName_(std::move(localeName)) {}',
          '  virtual const l10n_detail::Table& table() const = 0;',
          '',
          ' private:',
          '  QString render(int id, const QString* args, const qint64* counts) const;',
          '  QString localeName_;',
          '};',
          '']
    write_if_changed(os.path.join(outdir, 'app_localizations.h'), '\n'.join(h))
    write_if_changed(os.path.join(outdir, 'member_calls.inc'), member_calls(messages))
    write_if_changed(os.path.join(outdir, 'app_localizations.cpp'), '\n'.join(c))


def member_calls(messages):
    """For the tests: one entry per message that calls its member function with
    the arguments of a `MessageArgs` (text(i), number(i), count(i) by position)."""
    out = ['// Generated by tools/l10n/generate_catalogue.py. Do not edit.',
           '// Included by the tests inside an array initializer of {id, call}.']
    for m in messages:
        call = []
        for i, a in enumerate(m['args']):
            call.append('a.%s(%d)' % (a['kind'], i))
        out.append('{"%s", [](const AppLocalizations& l, const MessageArgs& a) { return l.%s(%s); }},' % (
            m['id'], cpp_name(m['id']), ', '.join(call)))
        if not m['args']:
            out[-1] = out[-1].replace('const MessageArgs& a', 'const MessageArgs&')
    return '\n'.join(out) + '\n'


def write_language(outdir, code, table):
    cls = class_name(code)
    pieces, segments, msgs = [], [], []
    for segs in table:
        msgs.append((len(segments), len(segs)))
        for plural, forms in segs:
            row = []
            for cat in CATEGORIES:
                if cat in forms:
                    row.append((len(pieces), len(forms[cat])))
                    pieces.extend(forms[cat])
                else:
                    row.append((-1, 0))
            segments.append((plural, row))
    base = 'app_localizations_' + code
    h = ['// Generated from src/app/l10n/data by tools/l10n/generate_catalogue.py. Do not edit.',
         '#pragma once',
         '#include "l10n/gen/app_localizations.h"',
         '',
         'class %s final : public AppLocalizations {' % cls,
         ' public:',
         '  %s() : AppLocalizations(QStringLiteral("%s")) {}' % (cls, code),
         '',
         ' protected:',
         '  const l10n_detail::Table& table() const override;',
         '};',
         '']
    c = ['// Generated from src/app/l10n/data by tools/l10n/generate_catalogue.py. Do not edit.',
         '#include "l10n/gen/%s.h"' % base,
         '',
         'namespace {',
         'using l10n_detail::Message;',
         'using l10n_detail::Piece;',
         'using l10n_detail::Segment;',
         '',
         'const Piece kPieces[] = {']
    for p in pieces:
        if isinstance(p, int):
            c.append('    {nullptr, 0, %d},' % p)
        else:
            lit, n = cpp_string(p)
            c.append('    {%s, %d, -1},' % (lit, n))
    if not pieces:
        c.append('    {nullptr, 0, -1},')
    c.append('};')
    c.append('')
    c.append('const Segment kSegments[] = {')
    for plural, row in segments:
        c.append('    {%d, {%s}},' % (plural, ', '.join('{%d, %d}' % f for f in row)))
    c.append('};')
    c.append('')
    c.append('const Message kMessages[] = {')
    line = []
    for first, size in msgs:
        line.append('{%d, %d}' % (first, size))
        if len(line) == 8:
            c.append('    ' + ', '.join(line) + ',')
            line = []
    if line:
        c.append('    ' + ', '.join(line) + ',')
    c.append('};')
    c.append('static_assert(sizeof(kMessages) / sizeof(kMessages[0]) == l10n_detail::kMessageCount);')
    c.append('')
    c.append('const l10n_detail::Table kTable = {kMessages, kSegments, kPieces};')
    c.append('}  // namespace')
    c.append('')
    c.append('const l10n_detail::Table& %s::table() const { return kTable; }' % cls)
    c.append('')
    write_if_changed(os.path.join(outdir, base + '.h'), '\n'.join(h))
    write_if_changed(os.path.join(outdir, base + '.cpp'), '\n'.join(c))


if __name__ == '__main__':
    try:
        main()
    except DataError as e:
        sys.stderr.write('l10n: error: %s\n' % e)
        sys.exit(1)
