# Checks that the README's chart, doc/growth-example.svg, is what
# morlith-report draws now of examples/growth-example.csv:
#   cmake -DPROGRAM=morlith-report -DSOURCE=dir -DWORK=dir -P readme_chart.cmake
# Where it is not, draw it anew from the source folder with:
#   TZ=UTC morlith-report --chart doc/growth-example.svg examples/growth-example.csv
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${PROGRAM} --chart ${WORK}/readme-chart.svg
            examples/growth-example.csv
    WORKING_DIRECTORY ${SOURCE}
    OUTPUT_QUIET
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "morlith-report ended with status ${status}")
endif()
file(READ ${WORK}/readme-chart.svg drawn)
file(READ ${SOURCE}/doc/growth-example.svg shown)
file(REMOVE ${WORK}/readme-chart.svg)
if(NOT drawn STREQUAL shown)
    message(FATAL_ERROR "doc/growth-example.svg is not what morlith-report draws now; from the "
                        "source folder: TZ=UTC morlith-report --chart doc/growth-example.svg "
                        "examples/growth-example.csv")
endif()
message(STATUS "doc/growth-example.svg is what morlith-report draws")
