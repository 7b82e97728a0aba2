# cmake -P script: makes every global symbol that ARCHIVE defines weak (its
# references stay as they are, so that they still pull what they need).
execute_process(COMMAND ${NM} --defined-only --extern-only --format=posix ${ARCHIVE}
                OUTPUT_VARIABLE listed COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "(^|\n)[^ \n]+ [TDBRV] " definitions "${listed}")
set(names "")
foreach(line IN LISTS definitions)
  string(REGEX REPLACE "^\n?([^ ]+) .*" "\\1" name "${line}")
  string(APPEND names "${name}\n")
endforeach()
get_filename_component(folder ${ARCHIVE} DIRECTORY)
file(WRITE ${folder}/weakened_symbols.txt "${names}")
execute_process(COMMAND ${OBJCOPY} --weaken-symbols=${folder}/weakened_symbols.txt ${ARCHIVE}
                COMMAND_ERROR_IS_FATAL ANY)
