# brondel_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One Qt Test executable per class; every test runs headless and with its own
# XDG directories so that no test touches the developer's real settings.
function(brondel_add_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test brondel_options ${T_LIBS})
    add_test(NAME ${name} COMMAND ${name})
    set(tmp "${CMAKE_BINARY_DIR}/testhome/${name}")
    set_tests_properties(${name} PROPERTIES
        TIMEOUT 300
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_CONFIG_HOME=${tmp}/config;XDG_DATA_HOME=${tmp}/data;XDG_RUNTIME_DIR=${tmp}/run;HOME=${tmp}/home;http_proxy=;https_proxy=;HTTP_PROXY=;HTTPS_PROXY=;no_proxy=;LC_ALL=C.UTF-8"
        FIXTURES_REQUIRED "")
endfunction()
