# Renders the manual page as plain UTF-8 text with Windows line ends, for the Windows zip.
#   cmake -DGROFF=groff -DPAGE=doc/nettest.1 -DOUT=nettest-manual.txt -P render_manual.cmake
# No overstriking and no escape sequences (-P-cbou), so that any editor shows it as it reads.
execute_process(COMMAND ${GROFF} -man -Tutf8 -P-cbou ${PAGE}
                OUTPUT_VARIABLE text ERROR_VARIABLE problems RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR problems)
  message(FATAL_ERROR "groff could not render ${PAGE} (${result}): ${problems}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
