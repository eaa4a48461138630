# brondel_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One Qt Test executable per class; every test runs headless and with its own
# XDG directories so that no test touches the developer's real settings.
function(brondel_add_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test brondel_options ${T_LIBS})
    add_test(NAME ${name} COMMAND ${name})
    set(tmp "${CMAKE_BINARY_DIR}/testhome/${name}")
    set(fixtures "")
    if(BRONDEL_SANITIZE)
        set(fixtures brondel_sanitizer_reports)
    endif()
    set_tests_properties(${name} PROPERTIES
        TIMEOUT 300
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_CONFIG_HOME=${tmp}/config;XDG_DATA_HOME=${tmp}/data;XDG_RUNTIME_DIR=${tmp}/run;HOME=${tmp}/home;http_proxy=;https_proxy=;HTTP_PROXY=;HTTPS_PROXY=;no_proxy=;LC_ALL=C.UTF-8"
        FIXTURES_REQUIRED "${fixtures}")
endfunction()

# In a sanitizer build, reports written to files (log_path) by any process during the suite
# fail it: cleared before the first test, checked after the last.
if(BRONDEL_SANITIZE)
    add_test(NAME sanitizer_reports_clear
        COMMAND ${CMAKE_COMMAND} -DMODE=clear -P ${CMAKE_CURRENT_LIST_DIR}/SanitizerReports.cmake)
    add_test(NAME sanitizer_reports
        COMMAND ${CMAKE_COMMAND} -DMODE=check -P ${CMAKE_CURRENT_LIST_DIR}/SanitizerReports.cmake)
    set_tests_properties(sanitizer_reports_clear PROPERTIES FIXTURES_SETUP brondel_sanitizer_reports)
    set_tests_properties(sanitizer_reports PROPERTIES FIXTURES_CLEANUP brondel_sanitizer_reports)
endif()
