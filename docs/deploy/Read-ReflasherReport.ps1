<#
.SYNOPSIS
  Prints a one-line verdict per desk from Reflasher run reports.

.DESCRIPTION
  Run the program on each desk with a report, for example from an Intune
  Win32 app or an SCCM package:

      Reflasher.exe /silent /report "%ProgramData%\Corvanex\Reflasher\report.json"

  and collect the report files (one per desk, named after the desk) into one
  folder. This script reads every *.json file of that folder and prints, per
  desk, the exit code's meaning and what happened to each reader: updated,
  failed (with the result code), up to date, or skipped (with the reason).
  A desk whose report is unreadable is listed as such, and so is each desk
  named with -Desk that has no report (the program removes the last run's
  report when it starts, so a run that could not write its report leaves
  none).

.PARAMETER Path
  The folder holding the collected reports (default: the current folder).

.PARAMETER Desk
  The desks that should have reported (the reports' base names); each one
  without a report is listed as MISSING.

.EXAMPLE
  .\Read-ReflasherReport.ps1 -Path \\server\share\reflasher-reports
  DESK-017  OK       1 updated, 2 up to date
  DESK-018  FAILED   exit 3: RF0042 failed (8); 1 up to date
  DESK-019  SKIPPED  exit 0: RF0077 skipped (generic-driver)

.EXAMPLE
  .\Read-ReflasherReport.ps1 -Path \\server\share\reflasher-reports -Desk (Get-Content desks.txt)
  DESK-020  MISSING  no report
#>
[CmdletBinding()]
param(
  [string]$Path = ".",
  [string[]]$Desk = @()
)

$meaning = @{
  0 = "OK"
  1 = "FIRMWARE"   # the firmware could not be used (log ends with "Halt.")
  2 = "NO-READER"  # no reader that fits the firmware
  3 = "FAILED"     # an update failed; the batch stopped there
  4 = "BUSY"       # another run of the program was under way
  5 = "AVAILABLE"  # /check: an update is available
  64 = "USAGE"     # the command line is wrong: nothing was done
  71 = "NO-LOCK"   # the run lock could not be set up: nothing was done
}

foreach ($name in $Desk | Sort-Object) {
  if (-not (Test-Path -LiteralPath (Join-Path $Path "$name.json") -PathType Leaf)) {
    "{0,-10} {1,-9} {2}" -f $name, "MISSING", "no report"
  }
}

Get-ChildItem -Path $Path -Filter *.json | Sort-Object Name | ForEach-Object {
  $desk = $_.BaseName
  try {
    $report = Get-Content -Raw -Encoding UTF8 -LiteralPath $_.FullName | ConvertFrom-Json
  } catch {
    "{0,-10} {1,-9} {2}" -f $desk, "UNREADABLE", $_.Exception.Message
    return
  }
  $code = [int]$report.exitCode
  $verdict = if ($meaning.ContainsKey($code)) { $meaning[$code] } else { "EXIT $code" }

  $updated = @($report.devices | Where-Object { $_.action -eq "updated" })
  $failed = @($report.devices | Where-Object { $_.action -eq "failed" })
  $current = @($report.devices | Where-Object { $_.action -eq "up-to-date" })
  $skipped = @($report.devices | Where-Object { $_.action -eq "skipped" -and $_.reason -ne "not-updatable" })

  # Exit code 0 with readers skipped on purpose deserves a look, too.
  if ($code -eq 0 -and $skipped.Count -gt 0) { $verdict = "SKIPPED" }

  $parts = @()
  foreach ($d in $failed) { $parts += "{0} failed ({1})" -f ($d.serialNumber, $d.name | Where-Object { $_ } | Select-Object -First 1), $d.resultCode }
  foreach ($d in $skipped) { $parts += "{0} skipped ({1})" -f ($d.serialNumber, $d.name | Where-Object { $_ } | Select-Object -First 1), $d.reason }
  if ($updated.Count -gt 0) { $parts += "{0} updated" -f $updated.Count }
  if ($current.Count -gt 0) { $parts += "{0} up to date" -f $current.Count }
  if ($parts.Count -eq 0) { $parts += "no reader" }

  $detail = ($parts -join "; ")
  if ($code -ne 0 -or $verdict -ne "OK") { $detail = "exit ${code}: $detail" }
  "{0,-10} {1,-9} {2}" -f $desk, $verdict, $detail
}
