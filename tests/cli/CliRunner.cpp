#include "cli/CliRunner.h"

#include "TestSupport.h"

namespace trackmend::test {

std::string quote(const std::string& path)
{
    std::string quoted = "'";
    for (char c : path) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

CliResult runCli(const std::string& arguments, const std::string& environment)
{
    TempDir capture;
    // The language comes from the test's own variables alone, whatever the suite runs
    // under (a package build sets LC_ALL=C.UTF-8).
    std::string command = "env -u LC_ALL -u LANG -u LC_MESSAGES " + environment + " " + quote(TRACKMEND_CLI_PATH) + " " +
                          arguments + " >" + quote(capture.file("out")) + " 2>" + quote(capture.file("err"));
    CliResult result;
    result.status = runCommand(command);
    result.out = readText(capture.file("out"));
    result.err = readText(capture.file("err"));
    return result;
}

}  // namespace trackmend::test
