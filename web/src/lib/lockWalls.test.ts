import { describe, expect, it } from 'vitest'
import { lockWall, lockWalls, wallPicture } from './lockWalls'
import { lockWallIds } from '../stores/settings'

describe('lock wallpapers', () => {
  it('has a dark and a light picture for every id the settings accept', () => {
    expect(lockWalls.map((w) => w.id)).toEqual([...lockWallIds])
    for (const wall of lockWalls) {
      expect(wallPicture(wall, true)).toBeTruthy()
      expect(wallPicture(wall, false)).not.toBe(wallPicture(wall, true))
    }
  })

  it('shows the first wallpaper for an unknown id', () => {
    expect(lockWall('nope').id).toBe('night')
    expect(lockWall('cove').towerX).toBe(1830)
  })
})
