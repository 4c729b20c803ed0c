# Merges the messages of a template into a catalog, and writes the catalog
# only when a message or a translation changed: msgmerge puts the messages in
# the template's order and stamps the template's date, which alone would
# change the file on every run and leave the tree dirty after a build. The
# two are compared as msgcat --sort-output prints them (one order, one
# wrapping), without the template's date.
#   cmake -DMSGMERGE=msgmerge -DMSGCAT=msgcat -DPO=hu.po -DPOT=x.pot -DWORK=DIR -P MergeCatalog.cmake
foreach(_var MSGMERGE MSGCAT PO POT WORK)
  if(NOT ${_var})
    message(FATAL_ERROR "MergeCatalog.cmake needs -D${_var}=...")
  endif()
endforeach()
get_filename_component(_name ${PO} NAME)
set(_merged ${WORK}/${_name}.merged)

execute_process(COMMAND ${MSGMERGE} --quiet --no-location -o ${_merged} ${PO} ${POT}
  RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "msgmerge could not merge ${POT} into ${PO}")
endif()

# The catalog's messages in one order, without the template's date.
function(_messages file out)
  execute_process(COMMAND ${MSGCAT} --sort-output --no-location ${file}
    OUTPUT_VARIABLE _text RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "msgcat could not read ${file}")
  endif()
  string(REGEX REPLACE "\"POT-Creation-Date:[^\n]*\n" "" _text "${_text}")
  set(${out} "${_text}" PARENT_SCOPE)
endfunction()

_messages(${PO} _before)
_messages(${_merged} _after)
if(_before STREQUAL _after)
  message(STATUS "${_name}: no message changed; left as it is")
else()
  file(COPY_FILE ${_merged} ${PO})
  message(STATUS "${_name}: merged the changed messages")
endif()
file(REMOVE ${_merged})
