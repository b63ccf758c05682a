# VST3 modules in the bundle layout, and the step that installs a bundle for the user.

set(ULM_VST3_EXPORTS_MAP ${CMAKE_CURRENT_LIST_DIR}/vst3-exports.map)
set(ULM_VST3_INSTALL_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/InstallVst3Bundle.cmake)
set(ULM_VST3_INSTALL_DIR "" CACHE PATH "Folder the install-<bundle> targets copy bundles into (empty: ~/.vst3)")

# ulm_vst3_bundle(<target> NAME <name>): a module at <name>.vst3/Contents/x86_64-linux/<name>.so beside an empty
# Contents/Resources/. The entry points are compiled into the module itself; the module's own sources and
# libraries are added to <target> by the caller. The target install-<target> copies the bundle into
# ULM_VST3_INSTALL_DIR (or ~/.vst3). Files given after RESOURCES are copied into Contents/Resources/.
function(ulm_vst3_bundle target)
  cmake_parse_arguments(A "" "NAME" "RESOURCES" ${ARGN})
  if(NOT A_NAME)
    message(FATAL_ERROR "ulm_vst3_bundle: NAME is required")
  endif()
  set(bundle "${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}.vst3")
  add_library(${target} MODULE ${ULM_VST3_ENTRY_SOURCE})
  target_link_libraries(${target} PRIVATE ulm_vst3)
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX ".so" OUTPUT_NAME "${A_NAME}"
    LIBRARY_OUTPUT_DIRECTORY "${bundle}/Contents/x86_64-linux"
    LINK_DEPENDS ${ULM_VST3_EXPORTS_MAP}
    ULM_VST3_BUNDLE "${bundle}")
  # Only the five entry points are exported; the static libraries' symbols stay local.
  target_link_options(${target} PRIVATE "LINKER:--version-script=${ULM_VST3_EXPORTS_MAP}"
    "LINKER:--exclude-libs,ALL")
  if(NOT ULM_SANITIZE)
    # A host with an older C++ runtime still loads the module: the runtime is linked in and hidden. Sanitizer
    # runtimes live in the executable, so sanitizer builds leave symbols undefined and the runtime shared.
    target_link_options(${target} PRIVATE "LINKER:--no-undefined" -static-libstdc++ -static-libgcc)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory "${bundle}/Contents/Resources"
    VERBATIM)
  if(A_RESOURCES)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${A_RESOURCES} "${bundle}/Contents/Resources/"
      VERBATIM)
  endif()
  add_custom_target(install-${target}
    COMMAND ${CMAKE_COMMAND} "-DBUNDLE=${bundle}" "-DDEST=${ULM_VST3_INSTALL_DIR}" -P ${ULM_VST3_INSTALL_SCRIPT}
    DEPENDS ${target}
    COMMENT "Installing ${A_NAME}.vst3"
    VERBATIM)
endfunction()
