// A profile's round picture, or a smiling face when it has none.
import './profiles.css';

export function ProfileAvatar({ url, size }: { url: string | null; size: number }) {
  return (
    <span className="profile-avatar" style={{ width: size, height: size, fontSize: size / 2 }}>
      {url ? <img src={url} alt="" /> : '🙂'}
    </span>
  );
}
