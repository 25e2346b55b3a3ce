// Operations of the desktop shell that the pages call through `invoke`, besides the desktop commands.
export const SHELL_OPS = {
  autostartIsEnabled: 'autostart:isEnabled',
  autostartEnable: 'autostart:enable',
  autostartDisable: 'autostart:disable',
  dialogOpen: 'dialog:open',
} as const;
