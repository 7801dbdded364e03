# Writes one source file that compiles several test files together (a test batch).
#
#   cmake -DOUTPUT=<file> -DSOURCES=<a.cpp;b.cpp;...> -P TestBatch.cmake
#
# Each test file goes inside a namespace of its own name, so that the helpers the files
# define for themselves (often under the same names) stay apart. Its #include lines are
# first repeated outside that namespace: every header is then already included when the
# file's own #include lines are reached inside it, and is skipped there. The file's moc
# output stays inside, beside its class. Macros a file defines are undefined after it.
# The output is rewritten only when it changes.
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" SOURCES "${SOURCES}")
list(REMOVE_ITEM SOURCES "")
set(_text "// Made by the build: the tests of one batch executable.\n#define CORVANA_TEST_BATCH 1\n#include \"TestMain.h\"\n")
foreach(_src IN LISTS SOURCES)
    get_filename_component(_name ${_src} NAME_WE)
    file(STRINGS ${_src} _includes REGEX "^[ \t]*#[ \t]*include")
    file(STRINGS ${_src} _defines REGEX "^[ \t]*#[ \t]*define[ \t]+[A-Za-z_]")
    string(APPEND _text "\n")
    foreach(_line IN LISTS _includes)
        if(NOT _line MATCHES "\\.moc\"")
            string(APPEND _text "${_line}\n")
        endif()
    endforeach()
    string(APPEND _text "namespace ${_name} {\n#include \"${_src}\"\n} // namespace ${_name}\n")
    foreach(_line IN LISTS _defines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*define[ \t]+([A-Za-z_][A-Za-z0-9_]*).*" "\\1" _macro "${_line}")
        string(APPEND _text "#undef ${_macro}\n")
    endforeach()
endforeach()
string(APPEND _text "\nint main(int argc, char **argv)\n{\n    return ::corvana::test::runRegisteredTest(argc, argv);\n}\n")

set(_old "")
if(EXISTS ${OUTPUT})
    file(READ ${OUTPUT} _old)
endif()
if(NOT _old STREQUAL _text)
    file(WRITE ${OUTPUT} "${_text}")
endif()
