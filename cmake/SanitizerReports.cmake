# cmake -DMODE=clear|check -P SanitizerReports.cmake
#
# With log_path=PREFIX in ASAN_OPTIONS, UBSAN_OPTIONS or LSAN_OPTIONS, every process that has a
# report writes it to PREFIX.<pid> instead of its standard error. That also catches the programs
# the tests start (velkor-sim, brondel-cli, brondel, a test's own helper processes), whose exit
# status or error output a test need not look at. CTest runs "clear" before the suite and
# "check" after it (see cmake/BrondelTest.cmake); "check" prints every report and fails if
# there is one. Without log_path the reports go to each test's output and there is nothing to do.

set(prefixes "")
foreach(var ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS)
    # The sanitizers accept ':', ',' and blanks between options.
    if("$ENV{${var}}" MATCHES "(^|[:, \t])log_path=([^:, \t]+)")
        set(prefix "${CMAKE_MATCH_2}")
        if(NOT prefix STREQUAL "stderr" AND NOT prefix STREQUAL "stdout")
            list(APPEND prefixes "${prefix}")
        endif()
    endif()
endforeach()
list(REMOVE_DUPLICATES prefixes)

set(reports "")
foreach(prefix IN LISTS prefixes)
    file(GLOB found LIST_DIRECTORIES false "${prefix}.*")
    list(APPEND reports ${found})
endforeach()

if(MODE STREQUAL "clear")
    foreach(prefix IN LISTS prefixes)
        get_filename_component(dir "${prefix}" DIRECTORY)
        file(MAKE_DIRECTORY "${dir}")
    endforeach()
    if(reports)
        file(REMOVE ${reports})
    endif()
elseif(MODE STREQUAL "check")
    if(NOT prefixes)
        message(STATUS "no log_path in ASAN_OPTIONS, UBSAN_OPTIONS or LSAN_OPTIONS: reports are in each test's output")
    elseif(reports)
        list(LENGTH reports n)
        foreach(report IN LISTS reports)
            file(READ "${report}" text)
            message("==== ${report}\n${text}")
        endforeach()
        message(FATAL_ERROR "${n} sanitizer report file(s) written during the suite (above)")
    else()
        message(STATUS "no sanitizer reports under ${prefixes}")
    endif()
else()
    message(FATAL_ERROR "MODE must be clear or check")
endif()
