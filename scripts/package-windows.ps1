<#
.SYNOPSIS
  Builds Tarnwell for Windows x64 and makes its MSI: the program, Qt's libraries
  and QML, the GStreamer plugins it loads with their scanner, in one per-machine
  installer. Run from a "x64 Native Tools" prompt of Visual Studio 2022 with
  VCPKG_ROOT set; docs/WINDOWS.md gives the whole recipe.

.EXAMPLE
  scripts\package-windows.ps1 -ServerUrl https://messagerie.example.com -Stun stun.example.com
#>
param(
    # The company's server compiled into the program (https://, as on Linux).
    [string]$ServerUrl = "http://127.0.0.1:3010",
    [string]$Stun = "127.0.0.1",
    [string]$Out = "dist",
    # Signs the program and the MSI when given (a code-signing certificate's thumbprint).
    [string]$CertificateThumbprint = ""
)
$ErrorActionPreference = "Stop"
Set-StrictMode -Version Latest
$root = Split-Path -Parent $PSScriptRoot
Set-Location $root

function Run([string]$program, [string[]]$arguments) {
    & $program @arguments
    if ($LASTEXITCODE -ne 0) { throw "$program failed ($LASTEXITCODE)" }
}

# 1. Configure (vcpkg builds the dependencies of vcpkg.json on first use) and build.
Run cmake @("--preset", "windows-msvc", "-DTARNWELL_SERVER_URL=$ServerUrl",
            "-DTARNWELL_STUN_HOST=$Stun")
Run cmake @("--build", "--preset", "windows-msvc")
$build = Join-Path $root "build-msvc"
$installed = Join-Path $build "vcpkg_installed\x64-windows"

# 2. The GStreamer plugins the program loads must all exist, data channels' SCTP
#    included (webrtcbin makes an rtpbin as it starts, so rtpmanager too).
$gstInspect = Join-Path $installed "tools\gstreamer\gst-inspect-1.0.exe"
$env:GST_PLUGIN_PATH = Join-Path $installed "plugins\gstreamer"
foreach ($element in @("webrtcbin", "nicesrc", "dtlssrtpenc", "srtpenc", "sctpenc", "rtpbin",
                       "queue")) {
    & $gstInspect --exists $element
    if ($LASTEXITCODE -ne 0) { throw "GStreamer element $element missing from the vcpkg build" }
}

# 3. Stage: the program, windeployqt's Qt, the GStreamer DLLs and plugins.
$stage = Join-Path $root "$Out\stage"
Remove-Item -Recurse -Force $stage -ErrorAction SilentlyContinue
New-Item -ItemType Directory -Force $stage | Out-Null
Copy-Item (Join-Path $build "host\tarnwell.exe") $stage
Copy-Item (Join-Path $build "cli\tarnwell-cli.exe") $stage
Run (Join-Path $installed "tools\Qt6\bin\windeployqt.exe") @(
    "--release", "--qmldir", (Join-Path $root "ui\qml"), "--translations", "fr",
    "--no-system-d3d-compiler", "--no-opengl-sw", (Join-Path $stage "tarnwell.exe"))
# The DLLs the program and the plugins link (GLib, GStreamer, libnice, OpenSSL, ...).
Get-ChildItem (Join-Path $installed "bin") -Filter *.dll | Copy-Item -Destination $stage
$plugins = New-Item -ItemType Directory -Force (Join-Path $stage "lib\gstreamer-1.0")
foreach ($plugin in @("gstcoreelements", "gstnice", "gstwebrtc", "gstdtls", "gstsrtp", "gstsctp",
                      "gstrtpmanager")) {
    Copy-Item (Join-Path $installed "plugins\gstreamer\$plugin.dll") $plugins
}
# host/bundled_gstreamer.cpp points GStreamer at these two folders at start.
$scanner = New-Item -ItemType Directory -Force (Join-Path $stage "libexec\gstreamer-1.0")
Copy-Item (Join-Path $installed "tools\gstreamer\gst-plugin-scanner.exe") $scanner

if ($CertificateThumbprint) {
    Run signtool @("sign", "/sha1", $CertificateThumbprint, "/fd", "SHA256", "/tr",
                   "http://timestamp.digicert.com", "/td", "SHA256",
                   (Join-Path $stage "tarnwell.exe"), (Join-Path $stage "tarnwell-cli.exe"))
}

# 4. The MSI: one component per staged file, each under its own folder.
$version = (Select-String -Path CMakeLists.txt -Pattern 'project\(Tarnwell VERSION ([0-9.]+)').Matches[0].Groups[1].Value
$appId = (Select-String -Path CMakeLists.txt -Pattern 'set\(TARNWELL_APP_ID "([^"]+)"\)').Matches[0].Groups[1].Value
$files = New-Object System.Text.StringBuilder
[void]$files.AppendLine('<?xml version="1.0" encoding="utf-8"?>')
[void]$files.AppendLine('<Wix xmlns="http://wixtoolset.org/schemas/v4/wxs"><Fragment>')
[void]$files.AppendLine('<ComponentGroup Id="StagedFiles" Directory="INSTALLFOLDER">')
foreach ($file in Get-ChildItem -Recurse -File $stage) {
    $relative = $file.FullName.Substring($stage.Length + 1)
    $folder = Split-Path -Parent $relative
    $subdirectory = if ($folder) { " Subdirectory=`"$folder`"" } else { "" }
    [void]$files.AppendLine("<Component$subdirectory><File Source=`"$($file.FullName)`" /></Component>")
}
[void]$files.AppendLine('</ComponentGroup></Fragment></Wix>')
$filesWxs = Join-Path $root "$Out\Files.wxs"
Set-Content -Path $filesWxs -Value $files.ToString() -Encoding UTF8
$msi = Join-Path $root "$Out\Tarnwell-$version-x64.msi"
Run wix @("build", "-arch", "x64", "-d", "Version=$version", "-d", "AppId=$appId",
          "-d", "Stage=$stage", "-o", $msi,
          (Join-Path $root "packaging\windows\tarnwell.wxs"), $filesWxs)
if ($CertificateThumbprint) {
    Run signtool @("sign", "/sha1", $CertificateThumbprint, "/fd", "SHA256", "/tr",
                   "http://timestamp.digicert.com", "/td", "SHA256", $msi)
}
Write-Host "MSI: $msi"
