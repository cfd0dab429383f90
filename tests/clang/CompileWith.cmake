# cmake -DCOMPILER=... -DSOURCE=... -DCOMMANDS=compile_commands.json -P CompileWith.cmake
# Checks SOURCE with COMPILER, given the build's own flags for it; fails with the errors.
# Only the lines of the three members: the brackets of the others would fuse CMake's list.
file(STRINGS ${COMMANDS} lines REGEX "^  \"(directory|command|file)\": ")
list(FIND lines "  \"file\": \"${SOURCE}\"" at)
if(at LESS 2)
  message(FATAL_ERROR "${SOURCE} is not in ${COMMANDS}")
endif()
math(EXPR command_at "${at} - 1")
math(EXPR directory_at "${at} - 2")
list(GET lines ${directory_at} directory_line)
list(GET lines ${command_at} command_line)
string(JSON directory GET "{${directory_line} \"end\": 0}" directory)
string(JSON command GET "{${command_line} \"end\": 0}" command)

separate_arguments(arguments UNIX_COMMAND "${command}")
set(check ${COMPILER})
list(POP_FRONT arguments)
set(skip_next FALSE)
# The build's compiler (and a launcher before it) goes; so do the output and the input.
foreach(argument IN LISTS arguments)
  if(skip_next)
    set(skip_next FALSE)
  elseif(argument STREQUAL "-o" OR argument STREQUAL "-c")
    set(skip_next TRUE)
  elseif(NOT argument MATCHES "(^|/)(c\\+\\+|g\\+\\+)$")
    list(APPEND check "${argument}")
  endif()
endforeach()
execute_process(COMMAND ${check} -fsyntax-only ${SOURCE}
  WORKING_DIRECTORY ${directory} RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${SOURCE} does not compile with ${COMPILER}:\n${errors}")
endif()
