// A profile's round picture, or the outline of a person when it has none (drawn, so no font can lack it).
import { IconGlyph } from '../../icons/IconGlyph';
import './profiles.css';

export function ProfileAvatar({ url, size }: { url: string | null; size: number }) {
  return (
    <span className="profile-avatar" style={{ width: size, height: size, fontSize: size / 2 }}>
      {url ? <img src={url} alt="" /> : <IconGlyph id="if:lucide:user-round" className="profile-avatar-empty" />}
    </span>
  );
}
