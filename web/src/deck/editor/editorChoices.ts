// The fixed choices the button editor offers: edge colours and emoji.

export const EDGE_PALETTE: readonly string[] = [
  '#10b981', '#ef4444', '#f97316', '#f59e0b', '#eab308', '#84cc16', '#22c55e', '#14b8a6',
  '#06b6d4', '#3b82f6', '#6366f1', '#8b5cf6', '#a855f7', '#ec4899', '#64748b', '#1e293b',
];

export const PICKER_EMOJI: readonly string[] = [
  '⭐', '🎵', '📹', '💬', '🔇', '📷', '⏯', '⏭', '⏮', '🌐', '💻', '⌨', '📝', '🎨', '🎮', '🔴', '🎬', '🖥', '⏸', '🎙',
  '🔒', '🔓', '⚡', '🚀', '🎯', '📊', '📈', '🔔', '💡', '🗂', '📌', '🔧', '🔨', '🛠', '📱', '🖨', '💾', '📂', '📥', '📤',
];

// Sidebar icons of the top-level pages, repeating by index.
export const PAGE_ICONS: readonly string[] = [
  'if:lucide:layout-grid',
  'if:lucide:layers',
  'if:lucide:table-2',
  'if:lucide:panels-top-left',
  'if:lucide:square-stack',
  'if:lucide:app-window',
];

export function pageIconOf(index: number): string {
  return PAGE_ICONS[index % PAGE_ICONS.length];
}
