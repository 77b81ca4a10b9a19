@echo off
rem Installs the nptarvik6 bridge host for the current user on Windows: writes
rem its manifests beside nptarvik6-bridge.exe (keep this file in the same
rem folder) and registers them for Chrome, Chromium, Edge and Firefox under
rem HKEY_CURRENT_USER. No administrator rights are needed.
rem
rem   install-bridge.cmd              install
rem   install-bridge.cmd --uninstall  remove the registrations and manifests
setlocal
set "NAME=nptarvik6_bridge"
set "HERE=%~dp0"
set "CHROMIUM_MANIFEST=%HERE%nptarvik6_bridge-chromium.json"
set "FIREFOX_MANIFEST=%HERE%nptarvik6_bridge-firefox.json"
set KEYS="HKCU\Software\Google\Chrome\NativeMessagingHosts\%NAME%" "HKCU\Software\Chromium\NativeMessagingHosts\%NAME%" "HKCU\Software\Microsoft\Edge\NativeMessagingHosts\%NAME%"
set FIREFOX_KEY="HKCU\Software\Mozilla\NativeMessagingHosts\%NAME%"

if /i "%~1"=="--uninstall" goto uninstall
if not exist "%HERE%nptarvik6-bridge.exe" (
  echo nptarvik6-bridge.exe is not in %HERE% 1>&2
  exit /b 1
)
rem JSON wants the backslashes of the path doubled.
set "EXE=%HERE%nptarvik6-bridge.exe"
set "EXE=%EXE:\=\\%"
> "%CHROMIUM_MANIFEST%" echo {"name": "%NAME%", "description": "nptarvik6 key bridge", "path": "%EXE%", "type": "stdio",
>> "%CHROMIUM_MANIFEST%" echo  "allowed_origins": ["chrome-extension://onpnkfaahhkfllcgoehfklgdacneglkc/"]}
> "%FIREFOX_MANIFEST%" echo {"name": "%NAME%", "description": "nptarvik6 key bridge", "path": "%EXE%", "type": "stdio",
>> "%FIREFOX_MANIFEST%" echo  "allowed_extensions": ["nptarvik6-bridge@nptarvik6.invalid"]}
for %%K in (%KEYS%) do reg add %%K /ve /t REG_SZ /d "%CHROMIUM_MANIFEST%" /f > nul
reg add %FIREFOX_KEY% /ve /t REG_SZ /d "%FIREFOX_MANIFEST%" /f > nul
if errorlevel 1 exit /b 1
echo The nptarvik6 bridge host is installed: %HERE%nptarvik6-bridge.exe
exit /b 0

:uninstall
for %%K in (%KEYS% %FIREFOX_KEY%) do reg delete %%K /f > nul 2>&1
del "%CHROMIUM_MANIFEST%" "%FIREFOX_MANIFEST%" 2> nul
echo The nptarvik6 bridge host is uninstalled.
exit /b 0
