; SPDX-License-Identifier: GPL-3.0-or-later
; The Windows installer: the program, its licence and notices, a Start-menu entry and an uninstaller; and,
; checked on its components page (and in a silent install), Windows' own WinUSB driver for the device's
; boot-loader, which the program installs itself (--install-usb-driver).
; makensis -DSOURCE_DIR=<folder with lumetra-upgrade.exe, LICENSE.txt, NOTICES.txt> -DVERSION=x.y.z
;          -DICON=<lumetra-upgrade.ico> -DOUTPUT=<installer.exe> lumetra-upgrade.nsi
; A 64-bit installer for the 64-bit program: it writes the 64-bit registry view and Program Files.
Target amd64-unicode
!include "MUI2.nsh"
!include "FileFunc.nsh"

Name "Lumetra Firmware Upgrade Tool"
OutFile "${OUTPUT}"
InstallDir "$PROGRAMFILES64\Lumetra Firmware Upgrade Tool"
InstallDirRegKey HKLM "Software\Lumetra\Firmware Upgrade Tool" "InstallDir"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\LumetraFirmwareUpgradeTool"
; The running program holds this mutex open (never owns it).
!define RUNNING_MUTEX "Global\LumetraUpgrade.SingleInstance"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Lumetra Firmware Upgrade Tool"
VIAddVersionKey "CompanyName" "Lumetra"
VIAddVersionKey "FileDescription" "Lumetra Firmware Upgrade Tool Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Licensed under the GNU GPL, version 3 or later"

; A copy that runs keeps its program file open: installing over it or removing it would leave a mix of
; old and new files, or a program without its uninstall entry. Ask for it to be closed (silently: give up).
!macro WAIT_FOR_RUNNING_COPY prefix
Function ${prefix}WaitForRunningCopy
    again:
        ; SYNCHRONIZE; another user's copy answers "access denied", which also means it runs.
        System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MUTEX}") p .r0 ?e'
        Pop $1
        StrCmp $0 0 0 running
        StrCmp $1 5 running
        Return
    running:
        StrCmp $0 0 +2
        System::Call 'kernel32::CloseHandle(p r0)'
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
            "The Lumetra Firmware Upgrade Tool is running. Close its window (an upgrade under way finishes first), then click Retry." \
            /SD IDCANCEL IDRETRY again
        SetErrorLevel 3
        Quit
FunctionEnd
!macroend
!insertmacro WAIT_FOR_RUNNING_COPY ""
!insertmacro WAIT_FOR_RUNNING_COPY "un."

Function .onInit
    Call WaitForRunningCopy
FunctionEnd

Function un.onInit
    Call un.WaitForRunningCopy
FunctionEnd

!insertmacro MUI_PAGE_LICENSE "${SOURCE_DIR}\LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Lumetra Firmware Upgrade Tool" SectionProgram
    SectionIn RO
    SetShellVarContext all
    SetOutPath "$INSTDIR"
    File "${SOURCE_DIR}\lumetra-upgrade.exe"
    File "${SOURCE_DIR}\LICENSE.txt"
    File "${SOURCE_DIR}\NOTICES.txt"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortCut "$SMPROGRAMS\Lumetra Firmware Upgrade Tool.lnk" "$INSTDIR\lumetra-upgrade.exe"
    WriteRegStr HKLM "Software\Lumetra\Firmware Upgrade Tool" "InstallDir" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Lumetra Firmware Upgrade Tool"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Lumetra"
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\lumetra-upgrade.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Without it, Windows lets no program open the boot-loader. The program makes the driver package in
; $INSTDIR\driver, which only administrators can change, and says on its output what it did or why not.
; A failure leaves the program installed; the window offers the step again.
Section "USB driver for the device in boot-loader mode (WinUSB)" SectionDriver
    DetailPrint "Installing the USB driver for the device in boot-loader mode (WinUSB)..."
    nsExec::ExecToStack '"$INSTDIR\lumetra-upgrade.exe" --install-usb-driver'
    Pop $0
    Pop $1
    DetailPrint "$1"
    StrCmp $0 0 done
        MessageBox MB_OK|MB_ICONEXCLAMATION \
            "The USB driver could not be installed:$\r$\n$1$\r$\nThe program is installed; its window offers the driver again when it finds the device." \
            /SD IDOK
        SetErrorLevel 4
    done:
SectionEnd

LangString DESC_SectionProgram ${LANG_ENGLISH} "The program, its licence and notices, a Start-menu entry and an uninstaller."
LangString DESC_SectionDriver ${LANG_ENGLISH} "Binds Windows' own WinUSB driver to the device in boot-loader mode (USB 0483:DF11), now or when it is plugged in, so that the program may open it. Makes and trusts a certificate of this computer's own for it; the uninstaller removes both."
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SectionProgram} $(DESC_SectionProgram)
    !insertmacro MUI_DESCRIPTION_TEXT ${SectionDriver} $(DESC_SectionDriver)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Section "Uninstall"
    SetShellVarContext all
    ; The driver package, its certificate and its files go first, while the program that removes them is
    ; still there; it answers while a copy runs too.
    nsExec::ExecToStack '"$INSTDIR\lumetra-upgrade.exe" --uninstall-usb-driver'
    Pop $0
    Pop $1
    DetailPrint "$1"
    StrCmp $0 0 driverRemoved
        MessageBox MB_OK|MB_ICONEXCLAMATION "The USB driver could not be removed:$\r$\n$1" /SD IDOK
    driverRemoved:
    ; The program next: a copy started since the check keeps it, and then nothing else is removed.
    Delete "$INSTDIR\lumetra-upgrade.exe"
    IfFileExists "$INSTDIR\lumetra-upgrade.exe" 0 removed
        MessageBox MB_OK|MB_ICONSTOP "The Lumetra Firmware Upgrade Tool is running: close it and uninstall again." /SD IDOK
        SetErrorLevel 3
        Abort
    removed:
    Delete "$SMPROGRAMS\Lumetra Firmware Upgrade Tool.lnk"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\NOTICES.txt"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR\driver"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    DeleteRegKey HKLM "Software\Lumetra\Firmware Upgrade Tool"
SectionEnd
