/*
 * Holds a PowerShell program in two parts and joins them. Read-Folder starts at depth 0, calls
 * Read-Table for each folder and descends to depth 8, skipping hidden folders; Read-Table hands
 * each row to Add-Contact, which keeps only classes that begin with IPM.Contact. Cell 0 is the
 * class and cell k+1 belongs to key k, so $script:Columns and $script:Keys must change together,
 * along with the counts 10 and 9 in the loops. A table that cannot be read in a subfolder is noted
 * in $script:Failed and the walk goes on, while one in the top folder ends the run.
 */
#include "contacts/outlook_script.hpp"

namespace solvani {

// Columns are read through Outlook's table interface in batches of 500
// rows. GetArray may answer with either dimension first; with ten rows of
// ten columns both readings fit, so the one whose MessageClass cells say
// "IPM." wins (a column-major reading otherwise).
const std::string_view classic_script_definitions = R"ps($ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
try { [Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false } catch {}
$script:Contacts = New-Object 'System.Collections.Generic.List[object]'
$script:Failed = New-Object 'System.Collections.Generic.List[object]'
$script:Columns = @('MessageClass', 'FullName', 'CompanyName', 'BusinessTelephoneNumber', 'Business2TelephoneNumber', 'MobileTelephoneNumber', 'HomeTelephoneNumber', 'CompanyMainTelephoneNumber', 'PrimaryTelephoneNumber', 'OtherTelephoneNumber')
$script:Keys = @('n', 'c', 'b', 'b2', 'm', 'h', 'cm', 'pr', 'o')
function Out-Result($value) {
    $bytes = [System.Text.Encoding]::UTF8.GetBytes((ConvertTo-Json -InputObject $value -Depth 5 -Compress))
    $stream = [Console]::OpenStandardOutput()
    $stream.Write($bytes, 0, $bytes.Length)
    $stream.Flush()
}
function Stage([string]$word) {
    try {
        $bytes = [System.Text.Encoding]::UTF8.GetBytes('STAGE ' + $word + "`n")
        $stream = [Console]::OpenStandardError()
        $stream.Write($bytes, 0, $bytes.Length)
        $stream.Flush()
    } catch {}
}
function Fail([string]$code, $err) {
    $hresult = ''
    $message = "$err"
    $ex = $null
    if ($err -is [System.Management.Automation.ErrorRecord]) { $ex = $err.Exception } elseif ($err -is [System.Exception]) { $ex = $err }
    if ($null -ne $ex) {
        $message = $ex.Message
        if ($ex.HResult -ne 0) { $hresult = '0x' + $ex.HResult.ToString('X8') }
        $inner = $ex.InnerException
        if ($null -ne $inner -and $inner.HResult -ne 0) { $hresult = '0x' + $inner.HResult.ToString('X8') }
    }
    Out-Result ([ordered]@{ ok = $false; code = $code; hresult = $hresult; message = $message })
    exit 0
}
function Test-Hidden($folder) {
    try {
        return [bool]$folder.PropertyAccessor.GetProperty('http://schemas.microsoft.com/mapi/proptag/0x10F4000B')
    } catch {
        return $false
    }
}
function Add-Contact($cells) {
    if (-not ([string]($cells[0]) -like 'IPM.Contact*')) { return }
    $item = [ordered]@{}
    for ($k = 0; $k -lt 9; $k++) { $item[$script:Keys[$k]] = [string]($cells[$k + 1]) }
    $script:Contacts.Add($item)
}
function Read-Table($folder, [string]$name) {
    $table = $folder.GetTable()
    $table.Columns.RemoveAll()
    foreach ($column in $script:Columns) { [void]$table.Columns.Add($column) }
    while (-not $table.EndOfTable) {
        $rows = $table.GetArray(500)
        if ($null -eq $rows) { break }
        $total = 1
        if ($rows -is [System.Array]) { $total = $rows.Length }
        if ($total -eq 0) { break }
        if (-not ($rows -is [System.Array]) -or $rows.Rank -ne 2) { throw "GetArray: risposta inattesa ($total valori)" }
        $first = $rows.GetLength(0)
        $second = $rows.GetLength(1)
        $byColumn = $first -eq 10
        if ($byColumn -and $second -eq 10) {
            $columnVotes = 0
            $rowVotes = 0
            for ($k = 0; $k -lt 10; $k++) {
                if ([string]($rows[0, $k]) -like 'IPM.*') { $columnVotes++ }
                if ([string]($rows[$k, 0]) -like 'IPM.*') { $rowVotes++ }
            }
            if ($rowVotes -gt $columnVotes) { $byColumn = $false }
        }
        $count = $first
        if ($byColumn) { $count = $second }
        for ($r = 0; $r -lt $count; $r++) {
            $cells = New-Object 'object[]' 10
            for ($k = 0; $k -lt 10; $k++) {
                if ($byColumn) { $cells[$k] = $rows[$k, $r] } else { $cells[$k] = $rows[$r, $k] }
            }
            Add-Contact $cells
        }
        Stage ("folder`t" + $script:Contacts.Count + "`t" + $name)
    }
}
function Read-Folder($folder, [int]$depth) {
    $name = [string]$folder.Name
    Stage ("folder`t" + $script:Contacts.Count + "`t" + $name)
    if ($depth -eq 0) {
        Read-Table $folder $name
    } else {
        try { Read-Table $folder $name } catch { $script:Failed.Add($name + ': ' + $_.Exception.Message) }
    }
    if ($depth -ge 8) { return }
    foreach ($sub in $folder.Folders) {
        if (Test-Hidden $sub) { continue }
        $type = -1
        try { $type = [int]$sub.DefaultItemType } catch { $type = -1 }
        if ($type -ne 2) { continue }
        Read-Folder $sub ($depth + 1)
    }
})ps";

// Three steps have a failure code of their own: no_outlook for the COM object, no_profile for the
// namespace and default folder, read for the folder walk. Fail writes the error document and exits
// with 0, so the outcome is in the ok member and not in the exit code. When no OUTLOOK process
// exists the script starts one and polls up to 60 times at 500 ms, about 30 seconds; if none
// appears, or the start failed, the COM step decides. Assigning Read-Folder to $null keeps stray
// pipeline values off standard output, which must hold nothing but the JSON.
const std::string_view classic_script_main = R"ps(Stage 'start'
$launched = $false
if ($null -eq (Get-Process -Name 'OUTLOOK' -ErrorAction SilentlyContinue)) {
    try {
        Start-Process 'outlook.exe'
        $launched = $true
    } catch {}
}
if ($launched) {
    Stage 'launch'
    for ($i = 0; $i -lt 60; $i++) {
        Start-Sleep -Milliseconds 500
        if ($null -ne (Get-Process -Name 'OUTLOOK' -ErrorAction SilentlyContinue)) { break }
    }
}
Stage 'connect'
try { $outlook = New-Object -ComObject 'Outlook.Application' } catch { Fail 'no_outlook' $_ }
Stage 'profile'
try {
    $namespace = $outlook.GetNamespace('MAPI')
    $root = $namespace.GetDefaultFolder(10)
} catch { Fail 'no_profile' $_ }
try { $null = Read-Folder $root 0 } catch { Fail 'read' $_ }
Stage 'done'
Out-Result ([ordered]@{ ok = $true; contacts = $script:Contacts; failed = $script:Failed; launched = $launched }))ps";

// The definitions must come first: PowerShell creates a function when it runs its definition, so
// Stage would be unknown at the first line of the run. They also set the error preference to Stop,
// without which many cmdlet errors would pass by the catch blocks.
std::string classic_export_script() {
    std::string script(classic_script_definitions);
    // The definitions end in a closing brace without a line feed; this one starts the run on a
    // line of its own.
    script += '\n';
    script += classic_script_main;
    return script;
}

}  // namespace solvani
