# Installs the build into a fresh folder and checks that a desktop finds the program there:
# the program, its help book, the Internet addresses, the desktop entry, the metainfo and the
# icons; a shell its manual pages and the completion; and that the tag module lies where the installed programs look for it.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
get_filename_component(module_seen_from_bin ${PREFIX}/bin/${MODULE_FROM_BINDIR}/trackmend-id3.so ABSOLUTE)
if(NOT EXISTS ${module_seen_from_bin})
  message(FATAL_ERROR "the tag module is not where the programs look: ${module_seen_from_bin}")
endif()
foreach(file
    bin/trackmend
    bin/trackmend-cli
    ${MODULE}
    share/applications/org.trackmend.Trackmend.desktop
    share/metainfo/org.trackmend.Trackmend.metainfo.xml
    share/man/man1/trackmend.1 share/man/man1/trackmend-cli.1
    share/bash-completion/completions/trackmend-cli
    share/icons/hicolor/48x48/apps/trackmend.png
    share/trackmend/internet-links.txt
    share/trackmend/help/en/1010.html share/trackmend/help/en/1030.html
    share/trackmend/help/en/1040.html share/trackmend/help/en/1050.html
    share/trackmend/help/de/1010.html share/trackmend/help/de/1030.html
    share/trackmend/help/de/1040.html share/trackmend/help/de/1050.html)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(READ ${PREFIX}/share/applications/org.trackmend.Trackmend.desktop entry)
foreach(line "Name=Peltrix Trackmend" "Exec=trackmend %F" "MimeType=audio/mpeg;" "Icon=trackmend" "Type=Application")
  string(FIND "${entry}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the desktop entry lacks ${line}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
