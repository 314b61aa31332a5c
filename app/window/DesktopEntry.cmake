# Writes the launcher entry as it is installed: its paths are those under
# the prefix installed to, which `cmake --install --prefix` chooses only
# then. Included by the install script with
#   PELLOR_DESKTOP_TEMPLATE  the entry's template (pellor.desktop.in)
#   PELLOR_DESKTOP_ENTRY     where to write the entry, which is installed next
#   PELLOR_DESKTOP_PROGRAM   the program, relative to the prefix
#   PELLOR_DESKTOP_ICON_FILE the icon, relative to the prefix
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(program "${prefix}/${PELLOR_DESKTOP_PROGRAM}")
set(icon "${prefix}/${PELLOR_DESKTOP_ICON_FILE}")
if(prefix MATCHES "[\n\r\t]")
  message(FATAL_ERROR "A launcher entry cannot name a program under ${prefix}: its lines cannot hold such a path")
endif()

# Exec: a path holding a character the key reserves goes in double quotes,
# with ", `, $ and \ escaped inside them; % stands for itself doubled. The
# entry's own escape of \ applies on top, as to every value.
string(REPLACE "%" "%%" exec "${program}")
if(exec MATCHES "[^A-Za-z0-9_./+@,:=%-]")
  string(REGEX REPLACE "([\"`$\\])" "\\\\\\1" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "\\" "\\\\" PELLOR_DESKTOP_EXEC "${exec}")
string(REPLACE "\\" "\\\\" PELLOR_DESKTOP_ICON "${icon}")
configure_file("${PELLOR_DESKTOP_TEMPLATE}" "${PELLOR_DESKTOP_ENTRY}" @ONLY)
