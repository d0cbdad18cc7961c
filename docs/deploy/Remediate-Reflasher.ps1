<#
.SYNOPSIS
  Intune remediation, remediation script: updates the readers' firmware.

.DESCRIPTION
  Runs Reflasher.exe /silent /report into %ProgramData%\Corvanex\Reflasher\report.json
  and exits with the program's exit code (0 done, 3 an update failed, 4 another run was
  under way; see the reference). Run it in the system context with 64-bit PowerShell.
#>
$Program = Join-Path ${env:ProgramFiles(x86)} "Corvanex\Reflasher\Reflasher.exe"
if (-not (Test-Path -LiteralPath $Program)) { $Program = Join-Path $env:ProgramFiles "Corvanex\Reflasher\Reflasher.exe" }
$Report = Join-Path $env:ProgramData "Corvanex\Reflasher\report.json"
New-Item -ItemType Directory -Force -Path (Split-Path $Report) | Out-Null

$run = Start-Process -FilePath $Program -ArgumentList "/silent", "/report", "`"$Report`"" -Wait -PassThru
"Reflasher /silent ended with $($run.ExitCode); report: $Report"
exit $run.ExitCode
