# Run by CPack after it made the packages, to mend what CPack cannot be
# told:
# - libflr1 is co-installable for several architectures (its files lie
#   in the multiarch directory or are the same on each), which its control
#   file says with "Multi-Arch: same";
# - libflr1 runs ldconfig through dpkg's trigger (packaging/libflr1/
#   triggers), so CPack's own postinst and postrm, which call it again,
#   go: lintian warns of them, and they leave the package in state "rc"
#   after dpkg -r;
# - libflr-dev's flr.pc says prefix=/usr, where the package puts it, not
#   the path relative to the file that an install under another prefix
#   keeps, which pkg-config would hand on in its flags.
# Each package is opened, mended and built again.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${deb} NAME)
  if(NOT name MATCHES "^(libflr1|libflr-dev)_.*\\.deb$")
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  if(name MATCHES "^libflr1_")
    file(READ ${tree}/DEBIAN/control control)
    if(NOT control MATCHES "\nMulti-Arch:")
      string(REGEX REPLACE "(Architecture: [^\n]*)" "\\1\nMulti-Arch: same" control "${control}")
      file(WRITE ${tree}/DEBIAN/control "${control}")
    endif()
    file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
  else()
    file(GLOB_RECURSE pcs RELATIVE ${tree} ${tree}/usr/lib/*/flr.pc ${tree}/usr/lib/flr.pc)
    foreach(pc IN LISTS pcs)
      file(READ ${tree}/${pc} text)
      string(REGEX REPLACE "(^|\n)prefix=[^\n]*" "\\1prefix=/usr" text "${text}")
      file(WRITE ${tree}/${pc} "${text}")
      # Its line in md5sums follows it.
      file(MD5 ${tree}/${pc} sum)
      file(READ ${tree}/DEBIAN/md5sums sums)
      string(REGEX REPLACE "[0-9a-f]+  ${pc}\n" "${sum}  ${pc}\n" sums "${sums}")
      file(WRITE ${tree}/DEBIAN/md5sums "${sums}")
    endforeach()
  endif()
  execute_process(COMMAND dpkg-deb --root-owner-group -b ${tree} ${deb}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
