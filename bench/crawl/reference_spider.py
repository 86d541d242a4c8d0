# The reference crawl framework doing a book download's work, for crawl_bench to race our job.
#
#     python3 -m scrapy runspider reference_spider.py -a job=<job.json> [-s NAME=VALUE ...]
#
# job.json (written by crawl_bench) holds the book's index address, the site's chapter rules as
# the catalogue row has them (url_xpath, self_url, base_url, other_str, name_xpath,
# content_xpath, replace) and the output file's path. The spider reads the index page, follows
# every chapter link, reads each chapter's title and text with the row's expressions, cleans the
# text as our job does (text nodes joined by line feeds, white space trimmed at both ends, then
# each advertising string removed in list order) and writes the chapters in index order into one
# UTF-8 file, each as CR LF, title, CR LF, text, CR LF: byte for byte the file our job writes.
#
# When job.json names "throttle_markers" (hostile_bench does), a chapter page whose text is empty,
# or is 500 characters or shorter and holds a marker in the text or the page's title, is a
# throttle page: it is asked for again through Scrapy's own retry (RETRY_TIMES), never written,
# as our job does.
#
# Settings: Scrapy's defaults, except what the bench passes with -s so that both contenders
# face the same limit (see crawl_bench.cpp and hostile_bench.cpp).
import json

import scrapy
from scrapy.downloadermiddlewares.retry import get_retry_request


class ReferenceBookSpider(scrapy.Spider):
    name = "reference_book"
    # Our job's spider hands each chapter as an item to a pipeline that writes the book: the same
    # here. The module is imported under its file's name by runspider.
    custom_settings = {"ITEM_PIPELINES": {"reference_spider.BookFilePipeline": 300}}

    def __init__(self, job=None, *args, **kwargs):
        super().__init__(*args, **kwargs)
        with open(job, encoding="utf-8") as f:
            self.job = json.load(f)

    def start_requests(self):
        yield scrapy.Request(self.job["index_url"], callback=self.parse)

    def parse(self, response):
        job = self.job
        # The row's links are glued onto its prefix, as our job does for a site's own list.
        prefix = (job["index_url"] if job["self_url"] else job["base_url"]) + job["other_str"]
        for num, href in enumerate(response.xpath(job["url_xpath"]).getall(), start=1):
            yield scrapy.Request(
                prefix + href.strip(), callback=self.parse_chapter, cb_kwargs={"num": num}
            )

    def parse_chapter(self, response, num):
        job = self.job
        title = response.xpath(job["name_xpath"]).get() or ""
        # str.strip() trims Unicode white space, the information separators included.
        text = "\n".join(response.xpath(job["content_xpath"]).getall()).strip()
        for advert in job["replace"]:
            if advert:
                text = text.replace(advert, "")
        if self.is_throttle_page(response, text):
            retry = get_retry_request(response.request, spider=self, reason="throttle page")
            if retry is not None:
                yield retry
            return
        yield {"num": num, "chapter_name": title, "chapter_content": text}


    def is_throttle_page(self, response, text):
        markers = self.job.get("throttle_markers")
        if not markers:
            return False
        if not text:
            return True
        if len(text) > 500:
            return False
        page_title = response.xpath("//title/text()").get() or ""
        return any(marker in text or marker in page_title for marker in markers)


class BookFilePipeline:
    """Holds the whole book until the end and writes it in index order, as our job does."""

    def open_spider(self, spider):
        self.items = []

    def process_item(self, item, spider):
        self.items.append(item)
        return item

    def close_spider(self, spider):
        self.items.sort(key=lambda item: item["num"])
        with open(spider.job["output"], "w", encoding="utf-8", newline="") as out:
            for item in self.items:
                chapter = "\n" + item["chapter_name"] + "\n" + item["chapter_content"] + "\n"
                chapter = chapter.replace("\r\n", "\n").replace("\r", "\n")
                out.write(chapter.replace("\n", "\r\n"))
