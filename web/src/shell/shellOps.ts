// Operations of the desktop shell that the pages call through `invoke`, besides the desktop commands.
export const SHELL_OPS = {
  autostartIsEnabled: 'autostart:isEnabled',
  autostartEnable: 'autostart:enable',
  autostartDisable: 'autostart:disable',
  // {defaultPath?, filters?: [{name, extensions}]} → the chosen path, or null
  dialogSave: 'dialog:save',
  // {multiple?, filters?} → the chosen path (a list when multiple), or null
  dialogOpen: 'dialog:open',
  // Only paths that a dialog of this run returned.
  fsReadTextFile: 'fs:readTextFile',
  fsWriteTextFile: 'fs:writeTextFile',
} as const;
