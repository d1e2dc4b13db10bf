# "format" rewrites the project's C++ files in the style of .clang-format; "format-check" only
# tells which would change and fails then.
find_program(QUILLMARSH_CLANG_FORMAT NAMES clang-format clang-format-14)

set(quillmarsh_format_files)
foreach(folder app archive bench fuzz packaging support tests ui webdriver)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.h)
  list(APPEND quillmarsh_format_files ${found})
endforeach()
list(SORT quillmarsh_format_files)

if(QUILLMARSH_CLANG_FORMAT)
  add_custom_target(format-check
    COMMAND ${QUILLMARSH_CLANG_FORMAT} --style=file --dry-run --Werror ${quillmarsh_format_files}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    COMMENT "Checking the format of the C++ files"
    VERBATIM)
  add_custom_target(format
    COMMAND ${QUILLMARSH_CLANG_FORMAT} --style=file -i ${quillmarsh_format_files}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    COMMENT "Formatting the C++ files"
    VERBATIM)
else()
  foreach(target format format-check)
    add_custom_target(${target}
      COMMAND ${CMAKE_COMMAND} -E echo "clang-format is missing: scripts/setup.sh --test installs it"
      COMMAND ${CMAKE_COMMAND} -E false
      VERBATIM)
  endforeach()
endif()
