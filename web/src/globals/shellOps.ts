// Operations of the desktop shell that the pages call through `invoke`, besides the desktop commands.
export const SHELL_OPS = {
  autostartIsEnabled: 'autostart:is_enabled',
  autostartEnable: 'autostart:enable',
  autostartDisable: 'autostart:disable',
} as const;
