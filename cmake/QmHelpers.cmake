# Helpers shared by every area's CMakeLists.txt.

# Adds every immediate sub-folder of the current source dir that has a CMakeLists.txt,
# so a new area or library only needs its own folder.
function(qm_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# qm_add_test(NAME name SOURCES a.cpp b.cpp LIBS lib1 lib2 [OPTIMISED] [OWN_FLAGS] [LABELS x]
#             [ENVIRONMENT K=V ...])
# One GoogleTest executable, registered with CTest as one test. Unit and UI tests run offscreen.
# OPTIMISED compiles the test's own code as the libraries are (-O2). Both it and OWN_FLAGS (a test
# that sets macros of its own that the standard headers look at, such as -UNDEBUG) leave out the
# shared precompiled header, which is made for unoptimised code with the usual macros.
function(qm_add_test)
  cmake_parse_arguments(T "OPTIMISED;OWN_FLAGS" "NAME" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(T_OPTIMISED)
    target_compile_options(${T_NAME} PRIVATE -O2)
  else()
    # The test's own code (GoogleTest's macros, fixtures, Qt glue) without optimisation: measured
    # on seven test TUs, 15-25 % less compile time than -O1 (which was a quarter less than -O2).
    # What it tests, the program's libraries, keeps the build's optimisation, and so do the
    # support libraries in tests/, which the benchmarks link too.
    target_compile_options(${T_NAME} PRIVATE -O0)
    if(TARGET qm_test_pch AND NOT T_OWN_FLAGS)
      # Every test is built with the same Qt modules and flags, so that the one precompiled
      # header fits them all (its Qt Test headers differ with the modules' macros).
      target_link_libraries(${T_NAME} PRIVATE ${QM_TEST_PCH_LIBS})
      target_compile_options(${T_NAME} PRIVATE ${QM_TEST_PCH_OPTIONS})
      target_precompile_headers(${T_NAME} REUSE_FROM qm_test_pch)
    endif()
  endif()
  qm_check_includes(${T_NAME})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${T_ENVIRONMENT}"
    TIMEOUT 300)
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
  # Tests of the real X11 path share one display (pointer, focus, windows): one at a time.
  if("x11" IN_LIST T_LABELS OR "e2e" IN_LIST T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK x11_display)
  endif()
endfunction()

# The layers, lowest first. A target may include only headers of targets in its link closure
# and on its own layer or a lower one; libs/ never include src/. Layers quoted together sit beside
# each other: neither includes the other. Each area's README says, in its "May use" line, which
# folders it includes. tools/check_layers.py checks all of it.
set(QM_LAYERS core log platform settings dictionary startup server "account history" feedback lookup debug ui boot)
string(REPLACE " " ";" QM_LAYER_NAMES "${QM_LAYERS}")

# Sets OUT to the existing x.h beside each x.cpp of the given sources (absolute paths).
function(qm_headers_beside OUT)
  set(found "")
  foreach(source IN LISTS ARGN)
    get_filename_component(source ${source} ABSOLUTE)
    string(REGEX REPLACE "\\.cpp$" ".h" header ${source})
    if(NOT header STREQUAL source AND EXISTS ${header})
      list(APPEND found ${header})
    endif()
  endforeach()
  set(${OUT} ${found} PARENT_SCOPE)
endfunction()

# qm_library(NAME name LAYER layer [INTERFACE] [SOURCES a.cpp ...] [HEADERS a.h ...]
#            [PUBLIC lib ...] [PRIVATE lib ...] [ALLOW_UPWARD target ...])
# One library of the program. A library under libs/ exposes its include/ folder (and owns every
# header there); one under src/ exposes src/ and owns the header beside each source plus HEADERS.
# ALLOW_UPWARD names a higher target this one may still include: a known edge being removed.
function(qm_library)
  cmake_parse_arguments(L "INTERFACE" "NAME;LAYER" "SOURCES;HEADERS;PUBLIC;PRIVATE;ALLOW_UPWARD" ${ARGN})
  if(NOT L_LAYER IN_LIST QM_LAYER_NAMES)
    message(FATAL_ERROR "qm_library(${L_NAME}): unknown layer '${L_LAYER}' (one of ${QM_LAYER_NAMES})")
  endif()
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(L_INTERFACE)
    add_library(${L_NAME} INTERFACE)
    set(scope INTERFACE)
  else()
    add_library(${L_NAME} STATIC ${L_SOURCES} ${L_HEADERS})
    set(scope PUBLIC)
  endif()
  if(rel MATCHES "^libs/")
    target_include_directories(${L_NAME} ${scope} ${CMAKE_CURRENT_SOURCE_DIR}/include)
    file(GLOB_RECURSE owned CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/include/*.h)
  else()
    target_include_directories(${L_NAME} ${scope} ${PROJECT_SOURCE_DIR}/src)
    set(owned "")
  endif()
  qm_headers_beside(beside ${L_SOURCES})
  list(APPEND owned ${beside})
  foreach(header IN LISTS L_HEADERS)
    get_filename_component(header ${header} ABSOLUTE)
    list(APPEND owned ${header})
  endforeach()
  if(L_INTERFACE)
    target_link_libraries(${L_NAME} INTERFACE ${L_PUBLIC})
  else()
    target_link_libraries(${L_NAME} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
  endif()
  set_target_properties(${L_NAME} PROPERTIES QM_LAYER ${L_LAYER} QM_OWNED_HEADERS "${owned}"
                                             QM_ALLOW_UPWARD "${L_ALLOW_UPWARD}")
  set_property(GLOBAL APPEND PROPERTY QM_LAYERED_TARGETS ${L_NAME})
endfunction()

# Registers an executable for the include check: its sources may include only headers of its
# link closure. LAYER is for the program itself (boot); tests, tools and benchmarks sit above all.
function(qm_check_includes TARGET)
  cmake_parse_arguments(C "" "LAYER" "" ${ARGN})
  if(NOT C_LAYER)
    set(C_LAYER top)
  endif()
  get_target_property(sources ${TARGET} SOURCES)
  qm_headers_beside(owned ${sources})
  set_target_properties(${TARGET} PROPERTIES QM_LAYER ${C_LAYER} QM_OWNED_HEADERS "${owned}" QM_ALLOW_UPWARD "")
  set_property(GLOBAL APPEND PROPERTY QM_LAYERED_TARGETS ${TARGET})
endfunction()

# Writes build/layer_map.json (the layers; every registered target: layer, folder, sources, owned
# headers, direct links) once all targets exist, and registers the include check as a test.
function(qm_write_layer_map)
  get_property(targets GLOBAL PROPERTY QM_LAYERED_TARGETS)
  set(entries "")
  foreach(t IN LISTS targets)
    get_target_property(layer ${t} QM_LAYER)
    get_target_property(owned ${t} QM_OWNED_HEADERS)
    get_target_property(allow ${t} QM_ALLOW_UPWARD)
    get_target_property(type ${t} TYPE)
    get_target_property(dir ${t} SOURCE_DIR)
    set(sources "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(raw_sources ${t} SOURCES)
      foreach(s IN LISTS raw_sources)
        if(s MATCHES "\\.(cpp|h)$")
          get_filename_component(s ${s} ABSOLUTE BASE_DIR ${dir})
          list(APPEND sources "\"${s}\"")
        endif()
      endforeach()
      get_target_property(links ${t} LINK_LIBRARIES)
    else()
      set(links "")
    endif()
    get_target_property(ilinks ${t} INTERFACE_LINK_LIBRARIES)
    set(all_links "")
    foreach(l IN LISTS links ilinks)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" l "${l}")
      if(l AND NOT l MATCHES "NOTFOUND$" AND NOT l MATCHES "^\\$<" AND TARGET ${l})
        list(APPEND all_links "\"${l}\"")
      endif()
    endforeach()
    set(owned_json "")
    foreach(h IN LISTS owned)
      list(APPEND owned_json "\"${h}\"")
    endforeach()
    set(allow_json "")
    foreach(a IN LISTS allow)
      if(a)
        list(APPEND allow_json "\"${a}\"")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES all_links)
    list(JOIN sources "," sources)
    list(JOIN all_links "," all_links)
    list(JOIN owned_json "," owned_json)
    list(JOIN allow_json "," allow_json)
    list(APPEND entries "\"${t}\":{\"layer\":\"${layer}\",\"dir\":\"${dir}\",\"sources\":[${sources}],\"headers\":[${owned_json}],\"links\":[${all_links}],\"allow_upward\":[${allow_json}]}")
  endforeach()
  list(JOIN entries ",\n" entries)
  # Each layer is one list of the layers at its height: ["core"], ..., ["account","history"], ...
  set(layers "")
  foreach(height IN LISTS QM_LAYERS)
    string(REPLACE " " "\",\"" height "${height}")
    list(APPEND layers "[\"${height}\"]")
  endforeach()
  list(JOIN layers "," layers)
  file(WRITE ${PROJECT_BINARY_DIR}/layer_map.json
       "{\"root\":\"${PROJECT_SOURCE_DIR}\",\"layers\":[${layers}],\"targets\":{\n${entries}}}\n")
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME check_layers
           COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/check_layers.py ${PROJECT_BINARY_DIR}/layer_map.json)
  add_test(NAME check_layers_self_test
           COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/check_layers_test.py)
endfunction()

# Every static library in TARGET's link closure, for the position-independent code a shared
# module needs (Qt's users have it already).
function(qm_static_closure TARGET OUT)
  set(seen "")
  set(queue ${TARGET})
  while(queue)
    list(POP_FRONT queue t)
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(type ${t} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${t} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND links ${iface})
    endif()
    foreach(l IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" l "${l}")
      if(TARGET ${l})
        list(APPEND queue ${l})
      endif()
    endforeach()
  endwhile()
  set(static "")
  foreach(t IN LISTS seen)
    get_target_property(type ${t} TYPE)
    get_target_property(imported ${t} IMPORTED)
    if(type STREQUAL "STATIC_LIBRARY" AND NOT imported)
      list(APPEND static ${t})
    endif()
  endforeach()
  set(${OUT} ${static} PARENT_SCOPE)
endfunction()

# qm_install_strip_notes(TARGET DESTINATION)
# In a stripped install (cpack's, `cmake --install --strip`), also takes the compiler's and
# linker's notes (.comment, .note) out of TARGET's installed file, as dh_strip does: install's own
# strip leaves them in. To follow TARGET's install(TARGETS) rule to DESTINATION.
function(qm_install_strip_notes TARGET DESTINATION)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${DESTINATION}/$<TARGET_FILE_NAME:${TARGET}>\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endfunction()

# qm_shared_module(NAME name LAYER layer SOURCES a.cpp ... LIBS lib ...)
# A shared module the program dlopen()s: NAME.so in <build>/lib/quimbral (where the program finds
# it in the build tree) and installed into <prefix>/lib/quimbral. Only symbols marked with
# default visibility are exported; the static libraries linked in stay private to the module, and
# every undefined symbol must resolve at link time (but in clang's sanitizer builds, below). The
# static libraries it links are built as position-independent code, which this sets on them.
function(qm_shared_module)
  cmake_parse_arguments(M "" "NAME;LAYER" "SOURCES;LIBS" ${ARGN})
  add_library(${M_NAME} MODULE ${M_SOURCES})
  target_link_libraries(${M_NAME} PRIVATE ${M_LIBS})
  target_link_options(${M_NAME} PRIVATE -Wl,--exclude-libs,ALL)
  # clang links its sanitizer runtimes into the executable alone, and a module's calls into them
  # resolve against the program when it is loaded: there, the check that every symbol resolves at
  # link time is left to the other builds.
  if(NOT (QM_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
    target_link_options(${M_NAME} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${M_NAME} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
                                             POSITION_INDEPENDENT_CODE ON
                                             LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib/quimbral)
  qm_check_includes(${M_NAME} LAYER ${M_LAYER})
  install(TARGETS ${M_NAME} LIBRARY DESTINATION lib/quimbral)
  qm_install_strip_notes(${M_NAME} lib/quimbral)
  set_property(GLOBAL APPEND PROPERTY QM_SHARED_MODULES ${M_NAME})
endfunction()

# Sets position-independent code on the static libraries of every shared module; call once all
# targets exist.
function(qm_finish_shared_modules)
  get_property(modules GLOBAL PROPERTY QM_SHARED_MODULES)
  foreach(m IN LISTS modules)
    qm_static_closure(${m} libs)
    if(libs)
      set_target_properties(${libs} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    endif()
  endforeach()
endfunction()
