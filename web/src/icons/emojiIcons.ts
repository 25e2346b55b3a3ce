// Emoji that older buttons and templates carry, drawn with the matching Lucide icon instead.

export const EMOJI_ICON_MAP: Readonly<Record<string, string>> = {
  '📡': 'if:lucide:radio-tower',
  '⏺': 'if:lucide:circle-dot',
  '⏸': 'if:lucide:pause',
  '🎙': 'if:lucide:mic',
  '🔊': 'if:lucide:volume-2',
  '🎬': 'if:lucide:clapperboard',
  '📷': 'if:lucide:camera',
  '💾': 'if:lucide:save',
  '📥': 'if:lucide:download',
  '🔀': 'if:lucide:arrow-right-left',
  '🎤': 'if:lucide:mic',
  '🎧': 'if:lucide:headphones',
  '📴': 'if:lucide:phone-off',
  '🛡': 'if:lucide:shield',
  '🎵': 'if:lucide:music',
  '🖥': 'if:lucide:screen-share',
  '🪝': 'if:lucide:webhook',
  '🧩': 'if:lucide:puzzle',
  '🔗': 'if:lucide:link',
  '🚀': 'if:lucide:rocket',
  '🔒': 'if:lucide:lock',
  '💤': 'if:lucide:moon',
  '🌙': 'if:lucide:moon-star',
  '🔁': 'if:lucide:rotate-cw',
  '⏻': 'if:lucide:power',
  '🛑': 'if:lucide:octagon-x',
  '🚪': 'if:lucide:log-out',
  '🗑': 'if:lucide:trash-2',
  '📸': 'if:lucide:camera',
  '🖼': 'if:lucide:image',
  '✂': 'if:lucide:scissors',
  '🧹': 'if:lucide:eraser',
  '🔆': 'if:lucide:sun',
  '🔅': 'if:lucide:sun-dim',
  '💡': 'if:lucide:lightbulb',
  '🌐': 'if:lucide:globe',
  '📊': 'if:lucide:activity',
  '⚙': 'if:lucide:settings',
  '🌓': 'if:lucide:sun-moon',
  '⭐': 'if:lucide:star',
};

// The same emoji arrives with and without the emoji-presentation selector, so it is ignored when matching.
const VARIATION_SELECTOR = /\uFE0F/g;

export function emojiToIcon(text: string): string {
  const key = text.replace(VARIATION_SELECTOR, '').trim();
  // Own keys only: a label such as "constructor" must not find something on the object's prototype.
  return Object.hasOwn(EMOJI_ICON_MAP, key) ? EMOJI_ICON_MAP[key] : text;
}
