# orl_add_bundle(): runs the bundle generator, the host tool orl_bundle_gen of
# desktop/shell/build/bundle. Call it once that target is defined: in that folder (the shell's own
# bundle) or in one the top-level list reads after it (the fixture bundle, desktop/lib/assets/tests).
include_guard(GLOBAL)

# orl_add_bundle(TARGET name FUNCTION qualified::name SCRIPT file (DIR dir | MANIFEST file))
# A static library whose one function returns the bundle made from DIR (or the manifest's
# build.frontend_dir). The generator re-runs when a file under the directory or the script changes,
# and a missing or empty directory fails the build with the generator's message.
function(orl_add_bundle)
  cmake_parse_arguments(B "" "TARGET;FUNCTION;SCRIPT;DIR;MANIFEST" "" ${ARGN})
  if(B_MANIFEST)
    file(READ ${B_MANIFEST} manifest_text)
    string(JSON frontend_dir ERROR_VARIABLE json_error GET "${manifest_text}" build frontend_dir)
    if(json_error)
      message(FATAL_ERROR "${B_MANIFEST}: cannot read build.frontend_dir (${json_error})")
    endif()
    get_filename_component(manifest_dir ${B_MANIFEST} DIRECTORY)
    get_filename_component(dir ${frontend_dir} ABSOLUTE BASE_DIR ${manifest_dir})
    set(source_args --manifest ${B_MANIFEST})
    set(source_deps ${B_MANIFEST})
  else()
    get_filename_component(dir ${B_DIR} ABSOLUTE)
    set(source_args --frontend-dir ${dir})
    set(source_deps)
  endif()
  # Re-globbed at every build; the listing file changes only when files come or go, so that a
  # removed file re-runs the generator as an added or changed one does.
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${dir}/*)
  set(listing ${CMAKE_CURRENT_BINARY_DIR}/${B_TARGET}.files)
  string(REPLACE ";" "\n" listing_text "${files}")
  file(CONFIGURE OUTPUT ${listing} CONTENT "${listing_text}\n")
  # With nothing to compress, an output that is never made runs the generator at every build, so
  # that it reports the missing directory instead of an old bundle passing for a new one.
  set(never_made)
  if(NOT files)
    set(never_made ${CMAKE_CURRENT_BINARY_DIR}/${B_TARGET}.no-input)
  endif()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${B_TARGET}.cpp)
  add_custom_command(
    OUTPUT ${output} ${never_made}
    COMMAND orl_bundle_gen ${source_args} --script ${B_SCRIPT} --function ${B_FUNCTION}
      --output ${output}
    DEPENDS orl_bundle_gen ${files} ${listing} ${B_SCRIPT} ${source_deps}
    COMMENT "Compressing ${dir} into ${B_TARGET}"
    VERBATIM)
  add_library(${B_TARGET} STATIC ${output})
  target_link_libraries(${B_TARGET} PUBLIC orl_assets)
endfunction()
