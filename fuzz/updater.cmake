# libFuzzer targets for the update facility's readers of what the update server sends: minisign
# keys and signature files, and the manifest. Seed corpora: corpus/minisign, corpus/manifest.
foreach(reader minisign manifest)
    add_executable(fuzz_${reader} ${CMAKE_CURRENT_LIST_DIR}/${reader}_fuzz.cpp)
    target_link_libraries(fuzz_${reader} PRIVATE tarvel_core)
    target_link_options(fuzz_${reader} PRIVATE -fsanitize=fuzzer)
endforeach()
