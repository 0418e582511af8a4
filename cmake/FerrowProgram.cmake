# The program: the entry point and the application object, linked against every folder library
# that exists so far. The application object is a library of its own so that tests can build one.
if(EXISTS ${CMAKE_SOURCE_DIR}/app/main.cpp AND EXISTS ${CMAKE_SOURCE_DIR}/app/ferrowapplication.cpp)
  set(FERROW_PROGRAM_LIBS)
  foreach(lib ferrowui ferrowbindings ferrowtransactions ferrowinterfaces ferrowdiscovery ferrowrecords ferrowtransactionmodel ferrowwebserver ferrowwebclient ferrowdevices ferrowscripting ferrowcore ferrowplatform)
    if(TARGET ${lib})
      list(APPEND FERROW_PROGRAM_LIBS ${lib})
    endif()
  endforeach()
  ferrow_add_library(ferrowapplication
    SOURCES ${CMAKE_SOURCE_DIR}/app/ferrowapplication.cpp ${CMAKE_SOURCE_DIR}/app/ferrowapplication.h
    LIBS ${FERROW_PROGRAM_LIBS} Qt5::Widgets)
  target_compile_definitions(ferrowapplication PRIVATE FERROW_VERSION="${PROJECT_VERSION}")
  add_executable(VelotideExpress ${CMAKE_SOURCE_DIR}/app/main.cpp)
  target_link_libraries(VelotideExpress PRIVATE ferrowapplication)
  set_target_properties(VelotideExpress PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${FERROW_BIN_DIR}
    BUILD_RPATH "\$ORIGIN/../Frameworks"
    INSTALL_RPATH "\$ORIGIN/../Frameworks")
endif()

# Translations: QtFerrow_<language>.qm, built from the .ts sources into ../Resources/Translations.
file(GLOB FERROW_TRANSLATION_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/translations/*.ts)
if(FERROW_TRANSLATION_SOURCES)
  set_source_files_properties(${FERROW_TRANSLATION_SOURCES} PROPERTIES OUTPUT_LOCATION ${FERROW_RESOURCES_DIR}/Translations)
  qt5_add_translation(FERROW_TRANSLATION_FILES ${FERROW_TRANSLATION_SOURCES})
  add_custom_target(ferrowtranslations ALL DEPENDS ${FERROW_TRANSLATION_FILES})
  if(TARGET VelotideExpress)
    add_dependencies(VelotideExpress ferrowtranslations)
  endif()
endif()

# Install step: the bundle goes to <prefix>/lib/velotide-express (bin/ with Resources/,
# Frameworks/ and Tools/ beside it, as in the build tree); the desktop entries register the
# program for .kp2 documents and for wexl: links, and a shared-mime-info package names the
# document type.
if(TARGET VelotideExpress)
  include(GNUInstallDirs)
  set(FERROW_INSTALL_BUNDLE_DIR ${CMAKE_INSTALL_LIBDIR}/velotide-express)
  install(TARGETS VelotideExpress RUNTIME DESTINATION ${FERROW_INSTALL_BUNDLE_DIR}/bin)
  install(DIRECTORY ${FERROW_RESOURCES_DIR}/ DESTINATION ${FERROW_INSTALL_BUNDLE_DIR}/Resources)
  install(DIRECTORY ${FERROW_FRAMEWORKS_DIR}/ DESTINATION ${FERROW_INSTALL_BUNDLE_DIR}/Frameworks USE_SOURCE_PERMISSIONS)
  install(DIRECTORY ${FERROW_TOOLS_DIR}/ DESTINATION ${FERROW_INSTALL_BUNDLE_DIR}/Tools USE_SOURCE_PERMISSIONS)

  # The entries name the program by its installed path, written when installing so that
  # `cmake --install --prefix` gets entries for the prefix it was given.
  set(FERROW_DESKTOP_DIR ${CMAKE_SOURCE_DIR}/platform/linux)
  install(CODE "
    set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
    set(program \"\${prefix}/${FERROW_INSTALL_BUNDLE_DIR}/bin/VelotideExpress\")
    if(program MATCHES \"[ \\t\\\"'\\\\\\\\]\")
      set(FERROW_DESKTOP_EXEC \"\\\"\${program}\\\"\")
    else()
      set(FERROW_DESKTOP_EXEC \"\${program}\")
    endif()
    set(applications \"\$ENV{DESTDIR}\${prefix}/${CMAKE_INSTALL_DATADIR}/applications\")
    foreach(entry velotideexpress velotideexpress-url)
      configure_file(\"${FERROW_DESKTOP_DIR}/\${entry}.desktop.in\" \"\${applications}/\${entry}.desktop\" @ONLY)
      message(STATUS \"Installing: \${applications}/\${entry}.desktop\")
    endforeach()
  ")
  install(FILES ${FERROW_DESKTOP_DIR}/velotideexpress-kp2.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
  # Refresh the desktop's caches when installing in place (a packager's DESTDIR install
  # leaves that to the package's own triggers).
  install(CODE "
    if(NOT \"\$ENV{DESTDIR}\")
      find_program(FERROW_UPDATE_MIME update-mime-database)
      find_program(FERROW_UPDATE_DESKTOP update-desktop-database)
      if(FERROW_UPDATE_MIME)
        execute_process(COMMAND \${FERROW_UPDATE_MIME} \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/mime\")
      endif()
      if(FERROW_UPDATE_DESKTOP)
        execute_process(COMMAND \${FERROW_UPDATE_DESKTOP} \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
      endif()
    endif()
  ")
endif()
