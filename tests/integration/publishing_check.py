#!/usr/bin/env python3
"""Reads a feed, a sitemap or robots.txt the way outside software does, and
prints what it understood as one JSON object, for publishing_test.cc.

  publishing_check.py feed FILE      feedparser's view of an Atom feed
  publishing_check.py sitemap FILE   the sitemap's structure, checked
  publishing_check.py robots FILE URL PATH...   urllib.robotparser's verdicts
"""
import json
import re
import sys
import xml.etree.ElementTree as ET


def feed(path):
    import feedparser
    with open(path, 'rb') as f:
        parsed = feedparser.parse(f.read())
    out = {
        'bozo': bool(parsed.bozo),
        'bozo_exception': str(parsed.get('bozo_exception', '')),
        'version': parsed.version,
        'title': parsed.feed.get('title', ''),
        'id': parsed.feed.get('id', ''),
        'updated': parsed.feed.get('updated', ''),
        'links': [{'rel': l.get('rel', ''), 'href': l.get('href', '')} for l in parsed.feed.get('links', [])],
        'entries': [],
    }
    for e in parsed.entries:
        out['entries'].append({
            'id': e.get('id', ''),
            'title': e.get('title', ''),
            'link': e.get('link', ''),
            'updated': e.get('updated', ''),
            'summary': e.get('summary', ''),
            'content': e.content[0].value if e.get('content') else '',
            'content_type': e.content[0].type if e.get('content') else '',
        })
    return out


SITEMAP_NS = '{http://www.sitemaps.org/schemas/sitemap/0.9}'
W3C_DATETIME = re.compile(r'^\d{4}-\d{2}-\d{2}(T\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:\d{2}))?$')


def sitemap(path):
    """The protocol's rules, checked one by one; 'problems' lists each broken one."""
    problems = []
    root = ET.parse(path).getroot()
    if root.tag != SITEMAP_NS + 'urlset':
        problems.append('root is %s' % root.tag)
    urls = []
    for url in root:
        if url.tag != SITEMAP_NS + 'url':
            problems.append('child %s' % url.tag)
            continue
        kids = [k.tag[len(SITEMAP_NS):] if k.tag.startswith(SITEMAP_NS) else k.tag for k in url]
        if kids.count('loc') != 1:
            problems.append('url with %d loc' % kids.count('loc'))
        for k in kids:
            if k not in ('loc', 'lastmod', 'changefreq', 'priority'):
                problems.append('element %s in url' % k)
            elif kids.count(k) > 1:
                problems.append('repeated %s' % k)
        loc = url.findtext(SITEMAP_NS + 'loc') or ''
        if not re.match(r'^https?://[^/\s]+', loc) or len(loc) >= 2048 or re.search(r'\s', loc):
            problems.append('bad loc %r' % loc)
        lastmod = url.findtext(SITEMAP_NS + 'lastmod')
        if lastmod is not None and not W3C_DATETIME.match(lastmod):
            problems.append('bad lastmod %r' % lastmod)
        urls.append({'loc': loc, 'lastmod': lastmod or ''})
    if len(urls) > 50000:
        problems.append('%d urls' % len(urls))
    if len(set(u['loc'] for u in urls)) != len(urls):
        problems.append('repeated loc')
    return {'problems': problems, 'urls': urls}


def robots(path, site, paths):
    from urllib import robotparser
    parser = robotparser.RobotFileParser()
    with open(path, encoding='utf-8') as f:
        parser.parse(f.read().splitlines())
    return {
        'allowed': {p: parser.can_fetch('AnyBot', site + p) for p in paths},
        'sitemaps': parser.site_maps() or [],
    }


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if mode == 'feed':
        result = feed(path)
    elif mode == 'sitemap':
        result = sitemap(path)
    else:
        result = robots(path, sys.argv[3], sys.argv[4:])
    json.dump(result, sys.stdout, ensure_ascii=True)


if __name__ == '__main__':
    main()
