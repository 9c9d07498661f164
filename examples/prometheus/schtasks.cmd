@echo off
rem Creates a Task Scheduler job that rewrites windows_exporter's textfile
rem every minute with the figures of the operands that
rem %ProgramData%\morlith\operands.txt lists, by the morlith-metrics.exe that
rem the Windows Installer package put in Program Files (of either width).
rem Run once from cmd.exe as an administrator, after windows_exporter is
rem installed with its textfile collector enabled; remove the job again with
rem   schtasks /delete /tn "morlith-metrics" /f
setlocal
set "program=%ProgramFiles%\morlith\morlith-metrics.exe"
if not exist "%program%" set "program=%ProgramFiles(x86)%\morlith\morlith-metrics.exe"
set "textfile=%ProgramFiles%\windows_exporter\textfile_inputs\morlith.prom"
set "list=%ProgramData%\morlith\operands.txt"
if not exist "%program%" (
    echo schtasks.cmd: morlith-metrics.exe is not in Program Files: install the package first 1>&2
    exit /b 1
)
schtasks /create /f /tn "morlith-metrics" /ru SYSTEM /sc minute /mo 1 /tr "\"%program%\" --output \"%textfile%\" --operands-from \"%list%\""
