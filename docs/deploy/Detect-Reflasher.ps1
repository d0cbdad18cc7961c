<#
.SYNOPSIS
  Intune remediation, detection script: does a reader of this desk need the firmware update?

.DESCRIPTION
  Runs Reflasher.exe /check (nothing is flashed, the last update's log stays) and exits
  1 when the check ends with 5 (an update is available: Intune runs Remediate-Reflasher.ps1),
  0 otherwise. Run it in the system context with 64-bit PowerShell.
#>
$Program = Join-Path ${env:ProgramFiles(x86)} "Corvanex\Reflasher\Reflasher.exe"
if (-not (Test-Path -LiteralPath $Program)) { $Program = Join-Path $env:ProgramFiles "Corvanex\Reflasher\Reflasher.exe" }

$run = Start-Process -FilePath $Program -ArgumentList "/check" -Wait -PassThru
switch ($run.ExitCode) {
  0 { "Readers up to date"; exit 0 }
  5 { "An update is available"; exit 1 }
  2 { "No reader attached"; exit 0 }
  default { "Reflasher /check ended with $($run.ExitCode)"; exit 0 }
}
