# Installs the build into a fresh folder and checks that a desktop finds the program there:
# the program, its help book, the Internet addresses, the desktop entry, the metainfo and the
# icons; a shell its manual pages and the completion; and that the installed command-line
# program runs from there.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(file
    ${BINDIR}/trackmend
    ${BINDIR}/trackmend-cli
    ${DATADIR}/applications/org.trackmend.Trackmend.desktop
    ${DATADIR}/metainfo/org.trackmend.Trackmend.metainfo.xml
    ${MANDIR}/man1/trackmend.1 ${MANDIR}/man1/trackmend-cli.1
    ${DATADIR}/bash-completion/completions/trackmend-cli
    ${DATADIR}/icons/hicolor/48x48/apps/trackmend.png
    ${DATADIR}/trackmend/internet-links.txt
    ${DATADIR}/trackmend/help/en/1010.html ${DATADIR}/trackmend/help/en/1030.html
    ${DATADIR}/trackmend/help/en/1040.html ${DATADIR}/trackmend/help/en/1050.html
    ${DATADIR}/trackmend/help/de/1010.html ${DATADIR}/trackmend/help/de/1030.html
    ${DATADIR}/trackmend/help/de/1040.html ${DATADIR}/trackmend/help/de/1050.html)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
execute_process(COMMAND ${PREFIX}/${BINDIR}/trackmend-cli --version
  RESULT_VARIABLE status OUTPUT_VARIABLE version)
if(NOT status EQUAL 0 OR NOT version MATCHES "^trackmend-cli ")
  message(FATAL_ERROR "the installed trackmend-cli does not run: ${status} ${version}")
endif()
file(READ ${PREFIX}/${DATADIR}/applications/org.trackmend.Trackmend.desktop entry)
foreach(line "Name=Peltrix Trackmend" "Exec=trackmend %F" "MimeType=audio/mpeg;" "Icon=trackmend" "Type=Application")
  string(FIND "${entry}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the desktop entry lacks ${line}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
