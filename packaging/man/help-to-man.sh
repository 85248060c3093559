#!/bin/sh
# Writes a program's manual page from its --help text, so that each option is
# described once, in the program's option table (tools/arguments), and the
# page cannot drift from the program.
#
# Usage: help-to-man.sh PROGRAM NAME VERSION OUTPUT [FILES_TABLE] [SEE_ALSO...]
#   PROGRAM      the built program, run with --help
#   NAME         its installed name (the page's title)
#   VERSION      shown in the page's footer
#   OUTPUT       the page to write (section 1)
#   FILES_TABLE  a file of "PATH<TAB>what it is" lines for a FILES section, or ""
#   SEE_ALSO     further pages, such as nllb-translate(1)
#
# The --help layout it reads: "Usage:" lines, paragraphs of description (lines
# indented by two spaces are kept as they are), the option lines ("  -m, --flag
# VALUE  text" or "      --flag VALUE  text", continued at the text's column;
# "-h, --help" last), then paragraphs after them, of which one starting "Exit
# status:" becomes EXIT STATUS.
set -eu

if [ $# -lt 4 ]; then
  echo "usage: $0 PROGRAM NAME VERSION OUTPUT [FILES_TABLE] [SEE_ALSO...]" >&2
  exit 2
fi
program=$1
name=$2
version=$3
output=$4
files_table=${5:-}
[ $# -ge 5 ] && shift 5 || shift 4
see_also="$*"

help_text=$("$program" --help) || {
  echo "$0: $program --help failed" >&2
  exit 1
}
if [ -n "$files_table" ] && [ ! -r "$files_table" ]; then
  echo "$0: cannot read $files_table" >&2
  exit 1
fi

temporary="$output.tmp"
trap 'rm -f "$temporary"' EXIT
printf '%s\n' "$help_text" | awk -v name="$name" -v version="$version" \
  -v files_table="$files_table" -v see_also="$see_also" '
# Text for roff: a backslash and a minus are written as escapes, so that
# options and paths print as typed; a line may not start with a control
# character.
function esc(s,    out, i, c) {
  out = ""
  for (i = 1; i <= length(s); i++) {
    c = substr(s, i, 1)
    if (c == "\\") out = out "\\e"
    else if (c == "-") out = out "\\-"
    else out = out c
  }
  return out
}
function line_out(s) {
  if (s ~ /^[.\047]/) s = "\\&" s
  print s
}
function trim(s) {
  sub(/^[ \t]+/, "", s)
  sub(/[ \t]+$/, "", s)
  return s
}
# "-m, --model DIR" as bold flags and italic value.
function option_tag(s,    short, flag, value, space) {
  s = trim(s)
  short = ""
  if (s ~ /^-[^-], /) {
    short = "\\fB" esc(substr(s, 1, 2)) "\\fR, "
    s = substr(s, 5)
  }
  space = index(s, " ")
  if (space == 0) return short "\\fB" esc(s) "\\fR"
  flag = substr(s, 1, space - 1)
  value = trim(substr(s, space + 1))
  return short "\\fB" esc(flag) "\\fR \\fI" esc(value) "\\fR"
}
# An option line, with or without a short flag before the long one.
function is_option(s) {
  return s ~ /^  -/ || s ~ /^      --/
}
function flush_options(    i) {
  for (i = 1; i <= option_count; i++) {
    print ".TP"
    line_out(option_tags[i])
    line_out(esc(option_texts[i]))
  }
}

{ lines[++count] = $0 }

END {
  if (count == 0 || lines[1] !~ /^Usage: /) {
    print "help-to-man: the --help text does not start with \"Usage: \"" > "/dev/stderr"
    exit 1
  }
  # The usage lines.
  i = 1
  synopsis[++synopsis_count] = substr(lines[1], 8)
  for (i = 2; i <= count && lines[i] ~ /^[ \t]+[^ \t]/; i++)
    synopsis[++synopsis_count] = trim(lines[i])

  # The description, up to the first option line.
  for (; i <= count && !is_option(lines[i]); i++)
    description[++description_count] = lines[i]

  # The column of the option texts, read from the --help line that ends the
  # table: "  -h, --help      show this text".
  column = 0
  for (j = i; j <= count; j++) {
    if (lines[j] ~ /^  -h, --help  /) {
      rest = substr(lines[j], 13)
      match(rest, /^ +/)
      column = 12 + RLENGTH
      break
    }
  }
  if (column == 0) {
    print "help-to-man: no \"  -h, --help\" line in the --help text" > "/dev/stderr"
    exit 1
  }
  for (; i <= count && lines[i] != ""; i++) {
    line = lines[i]
    if (is_option(line)) {
      option_count++
      if (line ~ /^  -h, --help  /) {
        option_tags[option_count] = option_tag("-h, --help")
        option_texts[option_count] = "print the usage and the options, and exit"
      } else if (length(line) > column && substr(line, column, 1) == " " && substr(line, column + 1, 1) != " ") {
        option_tags[option_count] = option_tag(substr(line, 1, column))
        option_texts[option_count] = trim(substr(line, column + 1))
      } else {
        option_tags[option_count] = option_tag(line)
        option_texts[option_count] = ""
      }
    } else if (option_count > 0) {
      text = option_texts[option_count]
      option_texts[option_count] = (text == "" ? "" : text " ") trim(line)
    }
  }

  # What follows the table.
  for (; i <= count; i++) {
    if (lines[i] ~ /^Exit status: /) exit_status = exit_status substr(lines[i], 14) " "
    else if (exit_status != "") exit_status = exit_status trim(lines[i]) " "
    else after[++after_count] = lines[i]
  }

  # NAME: the first sentence of the description.
  summary = ""
  for (j = 1; j <= description_count; j++) {
    if (trim(description[j]) == "") { if (summary != "") break; continue }
    summary = (summary == "" ? "" : summary " ") trim(description[j])
    if (match(summary, /[.:]( |$)/)) { summary = substr(summary, 1, RSTART - 1); break }
  }
  summary = tolower(substr(summary, 1, 1)) substr(summary, 2)

  title = toupper(name)
  print ".TH " esc(title) " 1 \"\" \"" esc(version) "\" \"User Commands\""
  print ".SH NAME"
  line_out(esc(name) " \\- " esc(summary))
  print ".SH SYNOPSIS"
  print ".nf"
  for (j = 1; j <= synopsis_count; j++) line_out(esc(synopsis[j]))
  print ".fi"
  print ".SH DESCRIPTION"
  verbatim = 0
  started = 0
  paragraph_ends = 0
  for (j = 1; j <= description_count; j++) {
    line = description[j]
    if (line ~ /^  [^ ]/) {
      if (!verbatim) { print ".RS"; print ".nf"; verbatim = 1 }
      line_out(esc(trim(line)))
      continue
    }
    if (verbatim) { print ".fi"; print ".RE"; verbatim = 0 }
    if (trim(line) == "") { paragraph_ends = started; continue }
    if (paragraph_ends) print ".PP"
    paragraph_ends = 0
    line_out(esc(trim(line)))
    started = 1
  }
  if (verbatim) { print ".fi"; print ".RE" }
  print ".SH OPTIONS"
  flush_options()
  notes = ""
  for (j = 1; j <= after_count; j++) notes = notes (trim(after[j]) == "" ? "" : trim(after[j]) "\n")
  if (notes != "") {
    print ".SH NOTES"
    n = split(notes, note_lines, "\n")
    for (j = 1; j <= n; j++) if (note_lines[j] != "") line_out(esc(note_lines[j]))
  }
  if (exit_status != "") {
    print ".SH EXIT STATUS"
    line_out(esc(trim(exit_status)))
  }
  if (files_table != "") {
    print ".SH FILES"
    while ((getline entry < files_table) > 0) {
      if (entry == "" || entry ~ /^#/) continue
      tab = index(entry, "\t")
      if (tab == 0) {
        print "help-to-man: a line of " files_table " has no tab: " entry > "/dev/stderr"
        exit 1
      }
      print ".TP"
      line_out("\\fI" esc(substr(entry, 1, tab - 1)) "\\fR")
      line_out(esc(trim(substr(entry, tab + 1))))
    }
    close(files_table)
  }
  if (see_also != "") {
    print ".SH SEE ALSO"
    n = split(see_also, pages, " ")
    listed = ""
    for (j = 1; j <= n; j++) {
      page = pages[j]
      paren = index(page, "(")
      if (paren > 0) page = "\\fB" esc(substr(page, 1, paren - 1)) "\\fR" substr(page, paren)
      listed = listed (j > 1 ? ", " : "") page
    }
    line_out(listed)
  }
}' >"$temporary"
mv "$temporary" "$output"
