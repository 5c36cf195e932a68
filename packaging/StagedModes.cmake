# Run by cpack on the staged files just before it packs them: folders and programs 0755,
# everything else 0644. The staged tree is made under the packer's umask, and a package
# packed under umask 077 would install folders no one else can read.
if(NOT IS_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}")
  message(FATAL_ERROR "no staged files at '${CPACK_TEMPORARY_DIRECTORY}'")
endif()
set(_open OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(_readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(GLOB_RECURSE _staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(_path IN LISTS _staged)
  if(IS_SYMLINK "${_path}")
    continue()
  elseif(IS_DIRECTORY "${_path}" OR _path MATCHES "/bin/[^/]+$")
    file(CHMOD "${_path}" PERMISSIONS ${_open})
  else()
    file(CHMOD "${_path}" PERMISSIONS ${_readable})
  endif()
endforeach()
