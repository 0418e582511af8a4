# The program: the entry point and the application object, linked against every folder library
# that exists so far.
set(FERROW_PROGRAM_SOURCES)
foreach(src app/main.cpp app/ferrowapplication.cpp)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${src})
    list(APPEND FERROW_PROGRAM_SOURCES ${CMAKE_SOURCE_DIR}/${src})
  endif()
endforeach()
if(FERROW_PROGRAM_SOURCES)
  add_executable(VelotideExpress ${FERROW_PROGRAM_SOURCES})
  set(FERROW_PROGRAM_LIBS)
  foreach(lib ferrowui ferrowbindings ferrowtransactions ferrowweb ferrowdiscovery ferrowdevices ferrowscripting ferrowplatform ferrowcore)
    if(TARGET ${lib})
      list(APPEND FERROW_PROGRAM_LIBS ${lib})
    endif()
  endforeach()
  target_link_libraries(VelotideExpress PRIVATE ${FERROW_PROGRAM_LIBS})
  set_target_properties(VelotideExpress PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${FERROW_BIN_DIR}
    BUILD_RPATH "\$ORIGIN/../Frameworks"
    INSTALL_RPATH "\$ORIGIN/../Frameworks")
endif()
