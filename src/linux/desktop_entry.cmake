# tarvel_exec_argument(<argument> <out-var>): the argument as it stands in a desktop entry's Exec
# line. An argument with a space or another reserved character is put in double quotes, with `"`,
# `` ` ``, `$` and `\` escaped by a backslash inside them; `%` is doubled so it starts no field
# code; and the line as a whole gets the backslash escape of every string value. Without it an
# installation prefix with a space in it gives an entry that launchers refuse or split.
function(tarvel_exec_argument argument out)
    set(text "${argument}")
    if(text STREQUAL "" OR text MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
        string(REPLACE "\\" "\\\\" text "${text}")
        string(REPLACE "\"" "\\\"" text "${text}")
        string(REPLACE "`" "\\`" text "${text}")
        string(REPLACE "$" "\\$" text "${text}")
        set(text "\"${text}\"")
    endif()
    string(REPLACE "%" "%%" text "${text}")
    string(REPLACE "\\" "\\\\" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# tarvel_desktop_string(<text> <out-var>): the text as a desktop entry's string value (TryExec,
# say), which takes the backslash escape and no quoting.
function(tarvel_desktop_string text out)
    string(REPLACE "\\" "\\\\" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()
