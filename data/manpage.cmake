cmake_minimum_required(VERSION 3.25)
# Writes the manual page from the program's own --help and --version, so the two never
# disagree. Run as: cmake -DEXE=<program> -DSUMMARY=<one line> -DOUT=<file.1> -P manpage.cmake
execute_process(COMMAND ${EXE} --help OUTPUT_VARIABLE help RESULT_VARIABLE help_rc)
execute_process(COMMAND ${EXE} --version OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT help_rc EQUAL 0 OR NOT help MATCHES "^Usage: ")
  message(FATAL_ERROR "${EXE} --help gave no usage text")
endif()

# roff: a backslash is written \e, a hyphen in an option \-, a leading dot or quote escaped.
function(roff text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "^([.'])" "\\\\&\\1" text "${text}")
  string(REPLACE "<semicolon>" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(REGEX REPLACE "\n$" "" help "${help}")
# A semicolon would split CMake's list of lines: it travels as a placeholder.
string(REPLACE ";" "<semicolon>" help "${help}")
string(REPLACE "\n" ";" lines "${help}")
list(GET lines 0 usage)
list(GET lines 1 summary)
string(REGEX REPLACE "^Usage: [^ ]+ ?" "" synopsis "${usage}")
roff("${synopsis}" synopsis)
roff("${summary}" summary_roff)
roff("${SUMMARY}" name_line)

# Each option starts at "  TERM   text"; deeper lines continue its text.
set(options "")
list(SUBLIST lines 2 -1 rest)
foreach(line IN LISTS rest)
  if(line MATCHES "^  ((-[a-zA-Z], )?--?[a-z-]+|[A-Z][A-Z.-]+) +(.*)$")
    roff("${CMAKE_MATCH_1}" term)
    roff("${CMAKE_MATCH_3}" text)
    string(APPEND options ".TP\n.B ${term}\n${text}\n")
  elseif(line MATCHES "^ +(.+)$")
    roff("${CMAKE_MATCH_1}" text)
    string(APPEND options "${text}\n")
  endif()
endforeach()

file(WRITE "${OUT}" ".TH V9X\\-IPTV\\-PLAYER 1 \"\" \"${version}\" \"User Commands\"
.SH NAME
v9x\\-iptv\\-player \\- ${name_line}
.SH SYNOPSIS
.B v9x\\-iptv\\-player
${synopsis}
.SH DESCRIPTION
${summary_roff}
Only one window runs per user: a later start hands its playlists to it and exits.
.SH OPTIONS
${options}.SH FILES
.TP
.I ~/.config/v9x\\-iptv\\-player/config.json
Settings, playlists, favourites and guide choices.
.TP
.I ~/.local/share/v9x\\-iptv\\-player/vod.db
Resume points, watched marks and favourite films and series.
.TP
.I ~/.cache/v9x\\-iptv\\-player
Channel logos and the programme guide; safe to delete.
.TP
.I ~/Videos/V9X Recordings
.TQ
.I ~/Pictures/V9X Snapshots
Recordings and snapshots, unless other folders are chosen in the settings.
.PP
The XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_VIDEOS_DIR and
XDG_PICTURES_DIR settings are followed. A copy whose folder is writable and not an
installed layout keeps all of these beside its executable.
.SH EXIT STATUS
0 after a normal close or a hand\\-over, 1 when no window can be shown or a playlist file
cannot be opened, 2 for a wrong command line.
")
