file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
  RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()

set(id org.example.qvtdownload)
set(desktop "${PREFIX}/${DATADIR}/applications/${id}.desktop")
set(metainfo "${PREFIX}/${DATADIR}/metainfo/${id}.metainfo.xml")
foreach(file
    "${PREFIX}/${BINDIR}/qvtdownload"
    "${PREFIX}/${BINDIR}/qvtdl"
    "${desktop}"
    "${PREFIX}/${DATADIR}/icons/hicolor/scalable/apps/${id}.svg"
    "${metainfo}"
    "${PREFIX}/${DATADIR}/qvtdownload/manual/index.html")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The credential store's module, where the programs look for it.
file(GLOB keychain_module "${PREFIX}/${LIBDIR}/qvtdownload/*qvtkeychain*")
if(NOT keychain_module)
  message(FATAL_ERROR "not installed: the credential store module in ${PREFIX}/${LIBDIR}/qvtdownload")
endif()

if(DESKTOP_FILE_VALIDATE)
  execute_process(COMMAND "${DESKTOP_FILE_VALIDATE}" "${desktop}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "desktop-file-validate rejects ${desktop}")
  endif()
endif()
if(APPSTREAMCLI)
  execute_process(COMMAND "${APPSTREAMCLI}" validate --no-net "${metainfo}"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "appstreamcli rejects ${metainfo}")
  endif()
endif()
