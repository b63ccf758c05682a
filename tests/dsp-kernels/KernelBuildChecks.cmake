# Checks over the kernel library's objects and runs of its suite on emulated processors. Included from
# dsp-kernels/CMakeLists.txt once every build target exists.
set(checks_dir ${PROJECT_SOURCE_DIR}/tests/dsp-kernels)
set(check_objects ${checks_dir}/check_kernel_objects.sh)

# Symbols and instructions: sanitizer instrumentation adds symbols of its own, so only plain builds check.
if(NOT ULM_SANITIZE)
  foreach(build IN LISTS kernel_builds)
    set(allow)
    if(build STREQUAL "avx")
      set(allow --allow-avx)
      # The units that may hold AVX-512 (set beside the avx build's sources), by file name.
      foreach(unit IN LISTS avx512_units)
        get_filename_component(unit_name ${unit} NAME)
        list(APPEND allow --avx512-unit ${unit_name})
      endforeach()
    endif()
    if(NOT build STREQUAL "baseline")
      list(APPEND allow --no-load-time-code)
    endif()
    add_test(NAME dsp_kernels.objects.${build}
      COMMAND bash ${check_objects} --namespace ${build} ${allow} $<TARGET_OBJECTS:dsp_kernels_${build}>
      COMMAND_EXPAND_LISTS)
  endforeach()
  add_test(NAME dsp_kernels.objects.shared
    COMMAND bash ${check_objects} $<TARGET_OBJECTS:dsp_kernels_shared> COMMAND_EXPAND_LISTS)

  # Each fixture breaks one rule, and the check must say which.
  add_library(dsp_kernels_fixture_weak OBJECT ${checks_dir}/fixtures/weak_symbol.cpp)
  add_library(dsp_kernels_fixture_ymm OBJECT ${checks_dir}/fixtures/ymm_register.cpp)
  target_compile_options(dsp_kernels_fixture_ymm PRIVATE -mavx)
  add_library(dsp_kernels_fixture_fma OBJECT ${checks_dir}/fixtures/fma_instruction.cpp)
  target_compile_options(dsp_kernels_fixture_fma PRIVATE -mavx -mfma)
  add_library(dsp_kernels_fixture_static OBJECT ${checks_dir}/fixtures/static_constant.cpp)
  target_compile_options(dsp_kernels_fixture_static PRIVATE -mavx)
  add_library(dsp_kernels_fixture_zmm OBJECT ${checks_dir}/fixtures/zmm_register.cpp)
  target_compile_options(dsp_kernels_fixture_zmm PRIVATE -mavx512f)
  function(ulm_fixture_check fixture message)
    add_test(NAME dsp_kernels.objects.fixture_${fixture}
      COMMAND bash ${check_objects} --namespace fixture ${ARGN} $<TARGET_OBJECTS:dsp_kernels_fixture_${fixture}>
      COMMAND_EXPAND_LISTS)
    set_tests_properties(dsp_kernels.objects.fixture_${fixture} PROPERTIES PASS_REGULAR_EXPRESSION "${message}")
  endfunction()
  ulm_fixture_check(weak "weak or unique symbol outside ulm::dsp::fixture")
  ulm_fixture_check(ymm "AVX instruction outside the avx build")
  ulm_fixture_check(fma "FMA instruction" --allow-avx)
  ulm_fixture_check(static "static initialisation in a processor build" --allow-avx --no-load-time-code)
  ulm_fixture_check(zmm "AVX-512 instruction outside its own unit" --allow-avx)
  add_test(NAME dsp_kernels.objects.fixture_zmm_unit
    COMMAND bash ${check_objects} --namespace fixture --allow-avx --avx512-unit zmm_register
      $<TARGET_OBJECTS:dsp_kernels_fixture_zmm> COMMAND_EXPAND_LISTS)
  set_tests_properties(dsp_kernels.objects.fixture_zmm_unit PROPERTIES
    PASS_REGULAR_EXPRESSION "weak or unique symbol in an AVX-512 unit"
    FAIL_REGULAR_EXPRESSION "AVX-512 instruction outside")
endif()

# The dispatch and conformance cases on emulated processors, one per dispatch slot the emulator can show
# (sanitizer runtimes do not start under the emulator).
if(TARGET test_dsp_kernels AND NOT ULM_SANITIZE)
  add_executable(dsp_kernels_fixture_sigill ${checks_dir}/fixtures/avx_instruction.cpp)
  add_dependencies(test_dsp_kernels dsp_kernels_fixture_sigill)
  if(TARGET dsp_kernels_fixture_weak)
    add_dependencies(test_dsp_kernels dsp_kernels_fixture_weak dsp_kernels_fixture_ymm dsp_kernels_fixture_fma
      dsp_kernels_fixture_static dsp_kernels_fixture_zmm)
  endif()
  set(run_emulated ${checks_dir}/run_emulated.sh)
  foreach(cpu_case "qemu64|1" "core2duo|2" "Nehalem|3" "SandyBridge|4")
    string(REPLACE "|" ";" parts "${cpu_case}")
    list(GET parts 0 cpu)
    list(GET parts 1 slot)
    add_test(NAME dsp_kernels.emulated.${cpu}
      COMMAND bash ${run_emulated} suite ${cpu} ${slot} $<TARGET_FILE:test_dsp_kernels>)
    set_tests_properties(dsp_kernels.emulated.${cpu} PROPERTIES LABELS emulated-cpu SKIP_RETURN_CODE 77 TIMEOUT 300)
  endforeach()
  add_test(NAME dsp_kernels.emulated.avx_without_avx
    COMMAND bash ${run_emulated} sigill Nehalem 0 $<TARGET_FILE:dsp_kernels_fixture_sigill>)
  set_tests_properties(dsp_kernels.emulated.avx_without_avx PROPERTIES LABELS emulated-cpu SKIP_RETURN_CODE 77)
endif()
