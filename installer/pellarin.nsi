; Pellarin's installer: one user's install, needing no administrator, into
; %LOCALAPPDATA%\Programs\Pellarin, with Start-menu shortcuts that carry
; shortcut keys, the companion started at logon and right away, and an
; entry in the installed programs whose uninstaller takes away everything
; the install made and leaves the user's settings under
; HKEY_CURRENT_USER\ControlPanel\BackLight. /S installs and uninstalls
; silently.
;
; makensis -DVERSION_NSH=... -DPELLARIN_EXE=... -DDEVICE_DLL=...
;          -DFOLLOW_EXE=... -DLICENSE_FILE=... -DOUTFILE=... pellarin.nsi
Unicode true
Target amd64-unicode
!include "${VERSION_NSH}"
!include "LogicLib.nsh"
!include "WinMessages.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Pellarin follow"
; The companion's hidden window, by which it is asked to end.
!define FOLLOW_CLASS "PellarinFollow"
!define MENU_FOLDER "$SMPROGRAMS\${PRODUCT}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
SetCompressor /SOLID lzma
LicenseData "${LICENSE_FILE}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${TEXT_VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${COPYRIGHT}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${TEXT_VERSION}"

Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Asks a running companion to end (WM_CLOSE to its window) and waits, five
; seconds at most, until its file may be replaced or deleted.
!macro STOP_COMPANION UN
Function ${UN}StopCompanion
    FindWindow $0 "${FOLLOW_CLASS}"
    ${If} $0 <> 0
        SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
    ${EndIf}
    StrCpy $1 0
    ${DoWhile} $1 < 50
        ClearErrors
        FileOpen $2 "$INSTDIR\pellarin-follow.exe" a
        ${IfNot} ${Errors}
            FileClose $2
            ${Break}
        ${EndIf}
        ${IfNot} ${FileExists} "$INSTDIR\pellarin-follow.exe"
            ${Break}
        ${EndIf}
        Sleep 100
        IntOp $1 $1 + 1
    ${Loop}
FunctionEnd
!macroend
!insertmacro STOP_COMPANION ""
!insertmacro STOP_COMPANION "un."

Section "Pellarin"
    SetShellVarContext current
    Call StopCompanion
    SetOutPath "$INSTDIR"
    File "/oname=Pellarin.exe" "${PELLARIN_EXE}"
    File "/oname=HTCUtil.dll" "${DEVICE_DLL}"
    File "/oname=pellarin-follow.exe" "${FOLLOW_EXE}"
    File "/oname=LICENSE.txt" "${LICENSE_FILE}"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; Each key works from the Start menu, and the shortcut's properties
    ; change it.
    CreateDirectory "${MENU_FOLDER}"
    CreateShortCut "${MENU_FOLDER}\Brightness cycle.lnk" "$INSTDIR\Pellarin.exe" "" "$INSTDIR\Pellarin.exe" 0 \
        SW_SHOWNORMAL "CONTROL|ALT|F7" "Steps the brightness through its cycle"
    CreateShortCut "${MENU_FOLDER}\Brightness maximum.lnk" "$INSTDIR\Pellarin.exe" "-max" "$INSTDIR\Pellarin.exe" 0 \
        SW_SHOWNORMAL "CONTROL|ALT|F8" "Sets the highest brightness"
    CreateShortCut "${MENU_FOLDER}\Brightness minimum.lnk" "$INSTDIR\Pellarin.exe" "-min" "$INSTDIR\Pellarin.exe" 0 \
        SW_SHOWNORMAL "CONTROL|ALT|F9" "Sets the lowest brightness"

    WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\pellarin-follow.exe"'

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Pellarin.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

    Exec '"$INSTDIR\pellarin-follow.exe"'
SectionEnd

Section "Uninstall"
    SetShellVarContext current
    Call un.StopCompanion
    Delete "$INSTDIR\pellarin-follow.exe"
    Delete "$INSTDIR\Pellarin.exe"
    Delete "$INSTDIR\HTCUtil.dll"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\uninstall.exe"
    ; Only when empty: the folder may hold what the user put there.
    RMDir "$INSTDIR"
    RMDir "$LOCALAPPDATA\Programs"

    Delete "${MENU_FOLDER}\Brightness cycle.lnk"
    Delete "${MENU_FOLDER}\Brightness maximum.lnk"
    Delete "${MENU_FOLDER}\Brightness minimum.lnk"
    RMDir "${MENU_FOLDER}"

    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
