; SPDX-License-Identifier: GPL-3.0-or-later
; The Windows installer: the program, its licence and notices, a Start-menu entry and an uninstaller.
; makensis -DSOURCE_DIR=<folder with lumetra-upgrade.exe, LICENSE.txt, NOTICES.txt> -DVERSION=x.y.z
;          -DOUTPUT=<installer.exe> lumetra-upgrade.nsi
; A 64-bit installer for the 64-bit program: it writes the 64-bit registry view and Program Files.
Target amd64-unicode
!include "MUI2.nsh"

Name "Lumetra Firmware Upgrade Tool"
OutFile "${OUTPUT}"
InstallDir "$PROGRAMFILES64\Lumetra Firmware Upgrade Tool"
InstallDirRegKey HKLM "Software\Lumetra\Firmware Upgrade Tool" "InstallDir"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\LumetraFirmwareUpgradeTool"

!insertmacro MUI_PAGE_LICENSE "${SOURCE_DIR}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Install"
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
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\lumetra-upgrade.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    SetShellVarContext all
    Delete "$SMPROGRAMS\Lumetra Firmware Upgrade Tool.lnk"
    Delete "$INSTDIR\lumetra-upgrade.exe"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\NOTICES.txt"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    DeleteRegKey HKLM "Software\Lumetra\Firmware Upgrade Tool"
SectionEnd
