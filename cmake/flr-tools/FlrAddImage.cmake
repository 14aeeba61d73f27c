# flr_add_image(TARGET [OUTPUT NAME] [FORMATS flr ihex srec binary]
#               [CHANGE_ADDRESSES N] [ONLY_SECTIONS SECTION...]
#               [REMOVE_SECTIONS SECTION...] [GAP_FILL BYTE] [PAD_TO ADDRESS]
#               [ALIGN N] [CHECKSUM VALUE...])
#
# After each build of the executable TARGET, its ELF file becomes NAME.flr,
# NAME.hex, NAME.srec and NAME.bin in the current binary directory, as
# FORMATS asks (flr alone by default; NAME defaults to TARGET). flrpack
# packs the ELF file into the record file, moved by CHANGE_ADDRESSES (a
# Cortex-M image at 0x08000000 needs -0x08000000: a record file's blocks
# start below 16 MiB), its sections chosen as objcopy's -j and -R choose
# them, with the release steps: GAP_FILL, PAD_TO, ALIGN and each CHECKSUM
# (flrpack's --checksum, addresses the record file's). flrcheck makes the
# other forms from it, back at the ELF file's addresses: Intel HEX and
# S-records of the placed bytes, and a flat binary from the lowest one, as
# objcopy -O binary makes it. The outputs depend on the ELF file alone,
# so a build that leaves it unchanged leaves them too, and `clean` removes
# them. A custom target NAME_image builds them with ALL.
function(flr_add_image target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT;CHANGE_ADDRESSES;GAP_FILL;PAD_TO;ALIGN"
    "FORMATS;ONLY_SECTIONS;REMOVE_SECTIONS;CHECKSUM")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "flr_add_image: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "flr_add_image: ${target} is not a target")
  endif()
  set(name ${target})
  if(arg_OUTPUT)
    set(name ${arg_OUTPUT})
  endif()
  set(formats flr)
  if(arg_FORMATS)
    set(formats ${arg_FORMATS})
  endif()
  foreach(format IN LISTS formats)
    if(NOT format MATCHES "^(flr|ihex|srec|binary)$")
      message(FATAL_ERROR "flr_add_image: FORMATS takes flr, ihex, srec and binary, not ${format}")
    endif()
  endforeach()

  set(pack_options -I elf)
  set(offset "")
  if(DEFINED arg_CHANGE_ADDRESSES)
    list(APPEND pack_options --change-addresses=${arg_CHANGE_ADDRESSES})
    # The other forms go back to the ELF file's addresses.
    if(arg_CHANGE_ADDRESSES MATCHES "^-")
      string(SUBSTRING "${arg_CHANGE_ADDRESSES}" 1 -1 back)
    else()
      string(REGEX REPLACE "^\\+" "" back "${arg_CHANGE_ADDRESSES}")
      set(back "-${back}")
    endif()
    set(offset --offset=${back})
  endif()
  foreach(section IN LISTS arg_ONLY_SECTIONS)
    list(APPEND pack_options -j ${section})
  endforeach()
  foreach(section IN LISTS arg_REMOVE_SECTIONS)
    list(APPEND pack_options -R ${section})
  endforeach()
  if(DEFINED arg_GAP_FILL)
    list(APPEND pack_options --gap-fill=${arg_GAP_FILL})
  endif()
  if(DEFINED arg_PAD_TO)
    list(APPEND pack_options --pad-to=${arg_PAD_TO})
  endif()
  if(DEFINED arg_ALIGN)
    list(APPEND pack_options --align=${arg_ALIGN})
  endif()
  foreach(value IN LISTS arg_CHECKSUM)
    list(APPEND pack_options --checksum=${value})
  endforeach()

  set(dir ${CMAKE_CURRENT_BINARY_DIR})
  # The record file is where every other form comes from; when it is not
  # an output of its own it is kept out of the way.
  if("flr" IN_LIST formats)
    set(record_file ${dir}/${name}.flr)
  else()
    set(record_file ${dir}/CMakeFiles/${name}_image.dir/${name}.flr)
  endif()
  add_custom_command(OUTPUT ${record_file}
    COMMAND flr::flrpack ${pack_options} -o ${record_file} $<TARGET_FILE:${target}>
    DEPENDS $<TARGET_FILE:${target}> flr::flrpack
    COMMENT "Packing ${name}.flr"
    VERBATIM)
  set(outputs ${record_file})
  # The other forms from the record file: Intel HEX and S-records back at
  # the ELF file's addresses, the binary from its lowest byte.
  set(ihex_file ${name}.hex)
  set(srec_file ${name}.srec)
  set(binary_file ${name}.bin)
  set(ihex_options -O ihex ${offset})
  set(srec_options -O srec ${offset})
  set(binary_options --from-lowest)
  foreach(format ihex srec binary)
    if(NOT format IN_LIST formats)
      continue()
    endif()
    set(file ${dir}/${${format}_file})
    add_custom_command(OUTPUT ${file}
      COMMAND flr::flrcheck -q ${${format}_options} -o ${file} ${record_file}
      DEPENDS ${record_file} flr::flrcheck
      COMMENT "Writing ${${format}_file}"
      VERBATIM)
    list(APPEND outputs ${file})
  endforeach()
  add_custom_target(${name}_image ALL DEPENDS ${outputs})
endfunction()
